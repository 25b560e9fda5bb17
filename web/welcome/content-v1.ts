// The first welcome tree's notes, in English, written in Markdown and turned into rich text when they are made.

export interface WelcomeNoteV1 {
  readonly label: string;
  readonly markdown: string;
}

export interface WelcomeFolderV1 {
  readonly label: string;
  readonly notes: readonly WelcomeNoteV1[];
}

export const WELCOME_NOTE_V1: WelcomeNoteV1 = {
  label: 'Welcome to Quillmark',
  markdown: `
# Welcome to Quillmark

Quillmark keeps your notes in one tree, encrypted on this computer before anything is sent.

## First steps
- [ ] Open **Getting Started** and read the features overview
- [ ] Create your first note with Ctrl+N
- [ ] Make a folder for a project with Ctrl+Shift+N
- [ ] Drag a note into a folder

## Why Quillmark
- **Private by design**: only you hold the keys to your notes
- **Organised your way**: notes and folders nest as deep as you like
- **Everywhere**: your tree syncs to every device where you sign in

## Next steps
Look through **Personal** for lists you can use right away, and copy a template from **Templates** whenever you start something new.
`,
};

export const WELCOME_FOLDERS_V1: readonly WelcomeFolderV1[] = [
  {
    label: 'Getting Started',
    notes: [
      {
        label: 'Features Overview',
        markdown: `
# Features Overview

## Hierarchical organisation
Every note can hold other notes. Folders group them, and you can drag anything to a new place in the tree.

## Rich-text editing
Headings, lists, checklists, tables, links and images, with the formatting bar above the note.

## Sync
Changes are saved on this computer first and sent to the service when you are online, so you can keep writing offline.

## End-to-end encryption
Notes are encrypted on your device with keys that never leave it unprotected. The service stores only what it cannot read.

## Sharing
Share a folder or a note with another account, to view or to edit, and stop sharing whenever you like.

## Quick start
1. Press Ctrl+N to create a note.
2. Give it a name and start typing; it is saved as you go.
3. Press Ctrl+F to find it again later.
`,
      },
      {
        label: 'Keyboard Shortcuts',
        markdown: `
# Keyboard Shortcuts

## Notes and the tree
| Action | Keys |
| --- | --- |
| New note | Ctrl+N |
| New folder | Ctrl+Shift+N |
| Save the open note | Ctrl+S |
| Print the open note | Ctrl+P |
| Search | Ctrl+F |
| Outline view | Ctrl+1 |
| Browse view | Ctrl+2 |
| Go back | Ctrl+[ |
| Show the open note in the tree | Ctrl+Alt+R |

## Editing
| Action | Keys |
| --- | --- |
| Bold | Ctrl+B |
| Italic | Ctrl+I |
| Underline | Ctrl+U |
| Undo | Ctrl+Z |
| Redo | Ctrl+Shift+Z |

## The application
| Action | Keys |
| --- | --- |
| Settings | Ctrl+, |
| Quit | Ctrl+Q |
`,
      },
    ],
  },
  {
    label: 'Personal',
    notes: [
      {
        label: 'TODO List',
        markdown: `
# TODO List

## Today
- [ ] Reply to messages
- [ ] Plan the week

## This week
- [ ] Book the dentist
- [ ] Back up the photos

## Later
- [ ] Sort out the bookshelf

## Completed
- [x] Set up Quillmark
`,
      },
      {
        label: 'Birthday Gift Ideas',
        markdown: `
# Birthday Gift Ideas

## [Name]
- **Birthday:** [date]
- **Likes:** [hobbies, colours, favourite things]

## Ideas
- [ ] [Idea one] ([where to buy it], [price])
- [ ] [Idea two]
- [ ] [An experience to share]

## Already given
- [Year]: [gift]
`,
      },
      {
        label: 'Quick Reference & Bookmarks',
        markdown: `
# Quick Reference & Bookmarks

## Links
- Quillmark help: https://quillmark.example/support
- [Site name]: [address]

## Numbers worth keeping
- [Library card]: [number]
- [Wi-Fi at home]: [network name]

## Notes
Keep passwords out of plain notes; use a password manager for them.
`,
      },
    ],
  },
  {
    label: 'Templates',
    notes: [
      {
        label: 'Meeting Notes',
        markdown: `
# Meeting Notes

**Date:** [date]
**Attendees:** [names]

## Agenda
1. [Topic]
2. [Topic]

## Discussion
[What was said]

## Action items
- [ ] [Task] ([owner], [due date])
- [ ] [Task] ([owner], [due date])
`,
      },
      {
        label: 'Project Plan',
        markdown: `
# Project Plan: [Name]

## Goal
[What done looks like]

## Milestones
- [ ] [Milestone one] ([date])
- [ ] [Milestone two] ([date])

## Risks
- [Risk] and [what we do about it]

## Notes
[Anything else]
`,
      },
      {
        label: 'Daily Journal',
        markdown: `
# Daily Journal: [date]

## Grateful for
- [One thing]

## Today's focus
- [ ] [The most important task]

## Reflections
[How the day went]
`,
      },
    ],
  },
];
