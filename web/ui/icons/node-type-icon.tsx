import { FileIcon, GalleryIcon, PlainTextIcon, RichTextIcon, TodoIcon } from './icons';

/** The icon of a note's content type, at a size (16 by default); folders are drawn by the callers. */
export function nodeTypeIcon(contentType: unknown, size = 16) {
  switch (contentType) {
    case 'rich_text':
    case 'note':
      return <RichTextIcon size={size} />;
    case 'plain_text':
      return <PlainTextIcon size={size} />;
    case 'gallery':
      return <GalleryIcon size={size} />;
    case 'todo':
      return <TodoIcon size={size} />;
    default:
      return <FileIcon size={size} />;
  }
}
