// The first welcome tree: an English welcome note and three folders of notes written in Markdown.

import { marked } from 'marked';

import { WELCOME_FOLDERS_V1, WELCOME_NOTE_V1, type WelcomeNoteV1 } from './content-v1';
import { WELCOME_SCHEMAS, type Progress, type WelcomeClient } from './types';

const TASK_MARKER = /^\[( |x|X)\]\s?/;

/** The list item's marker ("[ ]" or "[x]", or the checkbox Markdown made of it), or null for a plain item. */
function taskMarker(item: Element): { checked: boolean; holder: Element } | null {
  const holder = item.firstElementChild?.tagName === 'P' ? item.firstElementChild : item;
  const box = holder.firstElementChild;
  if (box?.tagName === 'INPUT' && box.getAttribute('type') === 'checkbox' && holder.firstChild === box) {
    const checked = box.hasAttribute('checked');
    box.remove();
    return { checked, holder };
  }
  const text = holder.textContent ?? '';
  const match = TASK_MARKER.exec(text.trimStart());
  if (match === null || text.includes('\n')) return null;
  // Take the marker off the first text of the item.
  const walker = holder.ownerDocument.createTreeWalker(holder, NodeFilter.SHOW_TEXT);
  const first = walker.nextNode();
  if (first !== null) first.textContent = (first.textContent ?? '').trimStart().replace(TASK_MARKER, '');
  return { checked: match[1] !== ' ', holder };
}

/** Items that start with a task marker become task items, and a bulleted list holding any becomes a task list. */
export function convertTaskItems(html: string): string {
  const document = new DOMParser().parseFromString(html, 'text/html');
  for (const item of [...document.body.querySelectorAll('ul > li')]) {
    const marker = taskMarker(item);
    if (marker === null) continue;
    item.setAttribute('data-type', 'taskItem');
    item.setAttribute('data-checked', marker.checked ? 'true' : 'false');
    if (marker.holder === item) {
      const paragraph = document.createElement('p');
      while (item.firstChild !== null) paragraph.appendChild(item.firstChild);
      item.appendChild(paragraph);
    }
    const paragraph = item.firstElementChild;
    if (paragraph?.firstChild?.nodeType === Node.TEXT_NODE) {
      paragraph.firstChild.textContent = (paragraph.firstChild.textContent ?? '').trimStart();
    }
    item.parentElement?.setAttribute('data-type', 'taskList');
  }
  return document.body.innerHTML.trim();
}

/** Markdown to the editor's rich text: raw HTML allowed, single line breaks kept, bare addresses linked. */
export function markdownToRichText(markdown: string): string {
  if (markdown.trim() === '') return '';
  const html = marked.parse(markdown.trim(), { gfm: true, breaks: true, async: false });
  return convertTaskItems(html);
}

/** English only: the language is not used. */
export async function createWelcomeTreeV1(
  client: WelcomeClient,
  progress: Progress = () => undefined,
  _locale?: string,
): Promise<void> {
  const create = async (note: WelcomeNoteV1, parentNodeId: string | null) => {
    progress(`Creating note: ${note.label}`);
    const text = markdownToRichText(note.markdown);
    await client.nodes.create({
      label: note.label,
      metadata: { type: 'rich_text', schema: WELCOME_SCHEMAS.rich_text },
      parentNodeId,
      ...(text === '' ? {} : { content: { text, encrypted: true } }),
    });
    progress(`  ✓ Created: ${note.label}`);
  };
  try {
    await create(WELCOME_NOTE_V1, null);
    for (const folder of WELCOME_FOLDERS_V1) {
      progress(`Creating folder: ${folder.label}`);
      const created = await client.nodes.create({
        label: folder.label,
        metadata: { type: 'folder', schema: WELCOME_SCHEMAS.folder },
        parentNodeId: null,
      });
      progress(`  ✓ Created: ${folder.label}`);
      for (const note of folder.notes) await create(note, created.nodeId);
    }
  } catch (error: unknown) {
    throw new Error(`Failed to create welcome tree: ${error instanceof Error ? error.message : String(error)}`);
  }
}
