// The welcome tree's texts in English, German, French and Spanish. The rich-text bodies are written in the
// editor's vocabulary (paragraphs, headings, bulleted lists, bold) and in the form the page's parser writes
// back, so storing and reading them changes nothing.

import type { WelcomeLocale } from './types';

export interface WelcomeLabels {
  readonly welcomeLabel: string;
  readonly galleryLabel: string;
  readonly plainTextLabel: string;
  readonly treeStyleLabel: string;
  readonly myNotesLabel: string;
  readonly startHereLabel: string;
}

export interface WelcomeContentV2 {
  readonly labels: WelcomeLabels;
  readonly galleryCaptionOverrides: Readonly<Record<string, string>>;
  readonly welcome: string;
  readonly plainText: string;
  readonly treeStyle: string;
  readonly startHere: string;
  /** Pictures for "{{image:name}}" placeholders; this program ships none. */
  readonly images: Readonly<Record<string, string>>;
}

const en: WelcomeContentV2 = {
  labels: {
    welcomeLabel: 'Welcome to Quillmark',
    galleryLabel: 'Example Gallery',
    plainTextLabel: 'Plain Text Example',
    treeStyleLabel: 'Customize the Tree',
    myNotesLabel: 'My Notes',
    startHereLabel: 'Start here',
  },
  galleryCaptionOverrides: {
    'beach-lounge': 'Golden hour from the beach lounge',
    'beach-sunset': 'Evening on the shore',
    buddha: 'Golden Buddha at the temple',
    'coconut-ice-cream': 'Coconut ice cream by the sea',
    'longtail-boats': 'Long-tail boats at sunset',
    'maya-bay': 'Maya Bay, Thailand',
    pancakes: 'Pancakes with honey and berries',
    renesse: 'Beach sunset at Renesse',
  },
  welcome: `
{{image:hero.jpg}}
<p>Quillmark keeps your notes, lists and pictures in one tree, on this computer and wherever else you sign in.</p>
<p><strong>🔒 Only you can read it.</strong> Everything is encrypted on your device before it leaves, end to end. The service stores what it cannot open.</p>
<p><strong>✨ Mix what you need.</strong> Rich text, photo galleries and plain notes live side by side, so each idea gets the form that suits it.</p>
<p><strong>🌳 Grow your tree.</strong> Notes nest inside notes and folders. Drag them to reorder or to move them somewhere else.</p>
<h2>Try this now</h2>
<ul><li><p>Open <strong>🖼 Example Gallery</strong> to see photos kept in a note.</p></li><li><p>Open <strong>📝 Plain Text Example</strong> for a note without any formatting.</p></li><li><p>Read <strong>💡 Customize the Tree</strong> to make the tree your own.</p></li><li><p>Press the <strong>+</strong> button in <strong>📁 My Notes</strong> to write your first note.</p></li></ul>
<p>Enjoy writing, and let your tree grow. 🌱</p>
`,
  plainText: `
Plain text notes are for writing without any formatting: what you type is exactly what is kept.

They suit things like:
    - a shopping list or a packing list
    - snippets of code or configuration
    - quick thoughts you will sort out later

Tip: this note is end-to-end encrypted too, like everything in your tree.
`,
  treeStyle: `
<p>The tree on the left is where everything lives. You can shape how it looks and works:</p>
<ul><li><p><strong>Outline or browse.</strong> The outline shows the whole tree with folders you open and close; browsing shows one folder at a time. Switch with the buttons above the tree, or with Ctrl+1 and Ctrl+2.</p></li><li><p><strong>Sidebar width.</strong> Drag the edge between the tree and the note to give the tree more or less room.</p></li><li><p><strong>Light or dark.</strong> The sun and moon button at the top of the sidebar switches between light and dark.</p></li><li><p><strong>Favourites.</strong> Right-click a note or folder and choose Add to Favorites to keep it at the top of the sidebar; recently opened notes are listed there too.</p></li></ul>
<h2>Handy shortcuts</h2>
<ul><li><p>Ctrl+N: new note. Ctrl+Shift+N: new folder.</p></li><li><p>Ctrl+F: search your notes.</p></li><li><p>Ctrl+[: go back. Ctrl+Alt+R: show the open note in the tree.</p></li><li><p>Ctrl+,: settings. Ctrl+Q: quit.</p></li></ul>
`,
  startHere: `
<p>This folder is yours: keep whatever you like in it, and make as many more as you need.</p>
<p>Press the <strong>+</strong> button to create your first note or folder. When you no longer need this tip, delete it.</p>
<p>Happy writing! 🌱</p>
`,
  images: {},
};

const de: WelcomeContentV2 = {
  labels: {
    welcomeLabel: 'Willkommen bei Quillmark',
    galleryLabel: 'Beispiel-Galerie',
    plainTextLabel: 'Beispiel: Reiner Text',
    treeStyleLabel: 'Baumstil anpassen',
    myNotesLabel: 'Meine Notizen',
    startHereLabel: 'Hier beginnen',
  },
  galleryCaptionOverrides: {
    'beach-lounge': 'Goldene Stunde in der Strandlounge',
    'beach-sunset': 'Abend am Strand',
    buddha: 'Goldener Buddha am Tempel',
    'coconut-ice-cream': 'Kokos-Eis am Meer',
    'longtail-boats': 'Longtail-Boote im Sonnenuntergang',
    'maya-bay': 'Maya Bay, Thailand',
    pancakes: 'Pfannkuchen mit Honig und Beeren',
    renesse: 'Sonnenuntergang am Strand von Renesse',
  },
  welcome: `
{{image:hero.jpg}}
<p>Quillmark bewahrt deine Notizen, Listen und Bilder in einem Baum auf – auf diesem Computer und überall, wo du dich anmeldest.</p>
<p><strong>🔒 Nur du kannst es lesen.</strong> Alles wird auf deinem Gerät verschlüsselt, bevor es hinausgeht, von Ende zu Ende. Der Dienst speichert, was er nicht öffnen kann.</p>
<p><strong>✨ Kombiniere, was du brauchst.</strong> Formatierter Text, Fotogalerien und reine Textnotizen stehen nebeneinander, damit jede Idee die passende Form bekommt.</p>
<p><strong>🌳 Lass deinen Baum wachsen.</strong> Notizen lassen sich in Notizen und Ordnern verschachteln. Ziehe sie, um sie neu anzuordnen oder zu verschieben.</p>
<h2>Probier es gleich aus</h2>
<ul><li><p>Öffne <strong>🖼 Beispiel-Galerie</strong>, um Fotos in einer Notiz zu sehen.</p></li><li><p>Öffne <strong>📝 Beispiel: Reiner Text</strong> für eine Notiz ganz ohne Formatierung.</p></li><li><p>Lies <strong>💡 Baumstil anpassen</strong>, um den Baum nach deinem Geschmack einzurichten.</p></li><li><p>Drücke in <strong>📁 Meine Notizen</strong> auf <strong>+</strong>, um deine erste Notiz zu schreiben.</p></li></ul>
<p>Viel Freude beim Schreiben – lass deinen Baum wachsen. 🌱</p>
`,
  plainText: `
Reine Textnotizen sind zum Schreiben ohne Formatierung da: Was du tippst, wird genau so gespeichert.

Sie eignen sich zum Beispiel für:
    - eine Einkaufs- oder Packliste
    - Code- oder Konfigurationsschnipsel
    - schnelle Gedanken, die du später ordnest

Tipp: Auch diese Notiz ist Ende-zu-Ende-verschlüsselt, wie alles in deinem Baum.
`,
  treeStyle: `
<p>Im Baum links liegt alles, was du speicherst. So passt du an, wie er aussieht und funktioniert:</p>
<ul><li><p><strong>Gliederung oder Durchblättern.</strong> Die Gliederung zeigt den ganzen Baum mit Ordnern zum Auf- und Zuklappen; beim Durchblättern siehst du jeweils einen Ordner. Umschalten mit den Schaltflächen über dem Baum oder mit Strg+1 und Strg+2.</p></li><li><p><strong>Breite der Seitenleiste.</strong> Ziehe den Rand zwischen Baum und Notiz, um dem Baum mehr oder weniger Platz zu geben.</p></li><li><p><strong>Hell oder dunkel.</strong> Die Sonne-Mond-Schaltfläche oben in der Seitenleiste wechselt zwischen hell und dunkel.</p></li><li><p><strong>Favoriten.</strong> Klicke eine Notiz oder einen Ordner mit der rechten Maustaste an und wähle Zu Favoriten hinzufügen, damit er oben in der Seitenleiste bleibt; zuletzt geöffnete Notizen stehen dort ebenfalls.</p></li></ul>
<h2>Praktische Tastenkürzel</h2>
<ul><li><p>Strg+N: neue Notiz. Strg+Umschalt+N: neuer Ordner.</p></li><li><p>Strg+F: Notizen durchsuchen.</p></li><li><p>Strg+[: zurück. Strg+Alt+R: die offene Notiz im Baum zeigen.</p></li><li><p>Strg+,: Einstellungen. Strg+Q: beenden.</p></li></ul>
`,
  startHere: `
<p>Dieser Ordner gehört dir: Bewahre darin auf, was du möchtest, und lege so viele weitere an, wie du brauchst.</p>
<p>Drücke auf <strong>+</strong>, um deine erste Notiz oder deinen ersten Ordner anzulegen. Wenn du diesen Tipp nicht mehr brauchst, lösche ihn.</p>
<p>Viel Spaß beim Schreiben! 🌱</p>
`,
  images: {},
};

const fr: WelcomeContentV2 = {
  labels: {
    welcomeLabel: 'Bienvenue sur Quillmark',
    galleryLabel: 'Galerie d’exemple',
    plainTextLabel: 'Exemple de texte brut',
    treeStyleLabel: 'Personnaliser l’arborescence',
    myNotesLabel: 'Mes notes',
    startHereLabel: 'Commencer ici',
  },
  galleryCaptionOverrides: {
    'beach-lounge': 'Heure dorée depuis le salon de plage',
    'beach-sunset': 'Soirée sur le rivage',
    buddha: 'Bouddha doré au temple',
    'coconut-ice-cream': 'Glace à la noix de coco au bord de la mer',
    'longtail-boats': 'Bateaux longtail au coucher du soleil',
    'maya-bay': 'Maya Bay, Thaïlande',
    pancakes: 'Pancakes au miel et aux fruits rouges',
    renesse: 'Coucher de soleil sur la plage de Renesse',
  },
  welcome: `
{{image:hero.jpg}}
<p>Quillmark range vos notes, vos listes et vos images dans une seule arborescence, sur cet ordinateur et partout où vous vous connectez.</p>
<p><strong>🔒 Vous seul pouvez le lire.</strong> Tout est chiffré sur votre appareil avant de le quitter, de bout en bout. Le service conserve ce qu’il ne peut pas ouvrir.</p>
<p><strong>✨ Combinez ce dont vous avez besoin.</strong> Texte mis en forme, galeries de photos et notes en texte brut se côtoient, pour que chaque idée trouve sa forme.</p>
<p><strong>🌳 Faites grandir votre arbre.</strong> Les notes s’imbriquent dans d’autres notes et dans des dossiers. Faites-les glisser pour les réordonner ou les déplacer.</p>
<h2>Essayez dès maintenant</h2>
<ul><li><p>Ouvrez <strong>🖼 Galerie d’exemple</strong> pour voir des photos rangées dans une note.</p></li><li><p>Ouvrez <strong>📝 Exemple de texte brut</strong> pour une note sans aucune mise en forme.</p></li><li><p>Lisez <strong>💡 Personnaliser l’arborescence</strong> pour l’adapter à votre goût.</p></li><li><p>Appuyez sur le bouton <strong>+</strong> dans <strong>📁 Mes notes</strong> pour écrire votre première note.</p></li></ul>
<p>Bonne écriture, et laissez votre arbre grandir. 🌱</p>
`,
  plainText: `
Les notes en texte brut servent à écrire sans mise en forme : ce que vous tapez est conservé tel quel.

Elles conviennent par exemple pour :
    - une liste de courses ou de bagages
    - des extraits de code ou de configuration
    - des idées rapides à trier plus tard

Astuce : cette note est elle aussi chiffrée de bout en bout, comme tout votre arbre.
`,
  treeStyle: `
<p>L’arborescence à gauche contient tout ce que vous gardez. Voici comment adapter son apparence et son fonctionnement :</p>
<ul><li><p><strong>Plan ou navigation.</strong> Le plan montre tout l’arbre avec des dossiers à ouvrir et fermer ; la navigation montre un dossier à la fois. Changez avec les boutons au-dessus de l’arbre, ou avec Ctrl+1 et Ctrl+2.</p></li><li><p><strong>Largeur de la barre latérale.</strong> Faites glisser le bord entre l’arbre et la note pour donner plus ou moins de place à l’arbre.</p></li><li><p><strong>Clair ou sombre.</strong> Le bouton soleil et lune en haut de la barre latérale passe du clair au sombre.</p></li><li><p><strong>Favoris.</strong> Faites un clic droit sur une note ou un dossier et choisissez Ajouter aux favoris pour le garder en haut de la barre latérale ; les notes ouvertes récemment y figurent aussi.</p></li></ul>
<h2>Raccourcis utiles</h2>
<ul><li><p>Ctrl+N : nouvelle note. Ctrl+Maj+N : nouveau dossier.</p></li><li><p>Ctrl+F : rechercher dans vos notes.</p></li><li><p>Ctrl+[ : revenir en arrière. Ctrl+Alt+R : montrer la note ouverte dans l’arbre.</p></li><li><p>Ctrl+, : réglages. Ctrl+Q : quitter.</p></li></ul>
`,
  startHere: `
<p>Ce dossier est à vous : gardez-y ce que vous voulez, et créez-en autant d’autres que nécessaire.</p>
<p>Appuyez sur le bouton <strong>+</strong> pour créer votre première note ou votre premier dossier. Quand vous n’avez plus besoin de cette astuce, supprimez-la.</p>
<p>Bonne écriture ! 🌱</p>
`,
  images: {},
};

const es: WelcomeContentV2 = {
  labels: {
    welcomeLabel: 'Empieza en Quillmark',
    galleryLabel: 'Galería de ejemplo',
    plainTextLabel: 'Ejemplo de texto sin formato',
    treeStyleLabel: 'Personaliza el árbol',
    myNotesLabel: 'Mis notas',
    startHereLabel: 'Empieza aquí',
  },
  galleryCaptionOverrides: {
    'beach-lounge': 'La hora dorada desde el salón de la playa',
    'beach-sunset': 'Atardecer en la orilla',
    buddha: 'Buda dorado en el templo',
    'coconut-ice-cream': 'Helado de coco junto al mar',
    'longtail-boats': 'Barcas longtail al atardecer',
    'maya-bay': 'Maya Bay, Tailandia',
    pancakes: 'Tortitas con miel y frutos rojos',
    renesse: 'Puesta de sol en la playa de Renesse',
  },
  welcome: `
{{image:hero.jpg}}
<p>Quillmark guarda tus notas, listas e imágenes en un solo árbol, en este ordenador y en cualquier lugar donde inicies sesión.</p>
<p><strong>🔒 Solo tú puedes leerlo.</strong> Todo se cifra en tu dispositivo antes de salir, de extremo a extremo. El servicio guarda lo que no puede abrir.</p>
<p><strong>✨ Combina lo que necesites.</strong> Texto con formato, galerías de fotos y notas de texto sin formato conviven, para que cada idea tenga la forma que le va.</p>
<p><strong>🌳 Haz crecer tu árbol.</strong> Las notas se anidan dentro de otras notas y de carpetas. Arrástralas para reordenarlas o moverlas.</p>
<h2>Pruébalo ahora</h2>
<ul><li><p>Abre <strong>🖼 Galería de ejemplo</strong> para ver fotos guardadas en una nota.</p></li><li><p>Abre <strong>📝 Ejemplo de texto sin formato</strong> para ver una nota sin ningún formato.</p></li><li><p>Lee <strong>💡 Personaliza el árbol</strong> para adaptarlo a tu gusto.</p></li><li><p>Pulsa el botón <strong>+</strong> en <strong>📁 Mis notas</strong> para escribir tu primera nota.</p></li></ul>
<p>Disfruta escribiendo y deja que tu árbol crezca. 🌱</p>
`,
  plainText: `
Las notas de texto sin formato sirven para escribir sin formato: lo que escribes se guarda tal cual.

Son útiles, por ejemplo, para:
    - una lista de la compra o del equipaje
    - fragmentos de código o de configuración
    - ideas rápidas que ordenarás más tarde

Consejo: esta nota también está cifrada de extremo a extremo, como todo tu árbol.
`,
  treeStyle: `
<p>El árbol de la izquierda guarda todo lo tuyo. Así puedes ajustar su aspecto y su forma de trabajar:</p>
<ul><li><p><strong>Esquema o exploración.</strong> El esquema muestra todo el árbol con carpetas que se abren y cierran; la exploración muestra una carpeta cada vez. Cambia con los botones sobre el árbol, o con Ctrl+1 y Ctrl+2.</p></li><li><p><strong>Ancho de la barra lateral.</strong> Arrastra el borde entre el árbol y la nota para dar al árbol más o menos espacio.</p></li><li><p><strong>Claro u oscuro.</strong> El botón de sol y luna en la parte superior de la barra lateral cambia entre claro y oscuro.</p></li><li><p><strong>Favoritos.</strong> Haz clic derecho en una nota o carpeta y elige Añadir a Favoritos para tenerla arriba en la barra lateral; las notas abiertas hace poco también aparecen ahí.</p></li></ul>
<h2>Atajos útiles</h2>
<ul><li><p>Ctrl+N: nota nueva. Ctrl+Mayús+N: carpeta nueva.</p></li><li><p>Ctrl+F: buscar en tus notas.</p></li><li><p>Ctrl+[: volver atrás. Ctrl+Alt+R: mostrar la nota abierta en el árbol.</p></li><li><p>Ctrl+,: ajustes. Ctrl+Q: salir.</p></li></ul>
`,
  startHere: `
<p>Esta carpeta es tuya: guarda en ella lo que quieras y crea tantas otras como necesites.</p>
<p>Pulsa el botón <strong>+</strong> para crear tu primera nota o carpeta. Cuando ya no necesites este consejo, bórralo.</p>
<p>¡Feliz escritura! 🌱</p>
`,
  images: {},
};

export const WELCOME_V2: Readonly<Record<WelcomeLocale, WelcomeContentV2>> = { en, de, fr, es };
