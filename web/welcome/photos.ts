// The welcome gallery's photos: the program's own pictures, served from its files with a build hash in the name.

const urls = import.meta.glob<string>('./photos/gallery-*.jpg', { eager: true, query: '?url', import: 'default' });

export interface WelcomePhoto {
  /** The subject, as in "gallery-<stem>.jpg". */
  readonly stem: string;
  readonly url: string;
}

/** In order of file name. */
export const WELCOME_PHOTOS: readonly WelcomePhoto[] = Object.entries(urls)
  .map(([path, url]) => ({ stem: path.replace(/^.*\/gallery-/, '').replace(/\.jpg$/, ''), url }))
  .sort((a, b) => (a.stem < b.stem ? -1 : a.stem > b.stem ? 1 : 0));
