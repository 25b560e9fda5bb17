// Copies a text for the user. The document's copy command works inside a user gesture without any permission;
// the asynchronous clipboard is the fallback where it is refused.

export interface ClipboardEnvironment {
  readonly document: Document;
  readonly clipboard: Pick<Clipboard, 'writeText'> | undefined;
}

function defaultEnvironment(): ClipboardEnvironment {
  return { document, clipboard: typeof navigator === 'undefined' ? undefined : navigator.clipboard };
}

function copyWithTextArea(doc: Document, text: string): boolean {
  const area = doc.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.setAttribute('aria-hidden', 'true');
  Object.assign(area.style, { position: 'fixed', top: '0', left: '0', opacity: '0', pointerEvents: 'none' });
  doc.body.appendChild(area);
  try {
    area.focus();
    area.select();
    area.setSelectionRange(0, text.length);
    return doc.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

/** Resolves true when the text was copied, false when both ways failed; never rejects. */
export async function copyToClipboard(
  text: string,
  environment: ClipboardEnvironment = defaultEnvironment(),
): Promise<boolean> {
  if (copyWithTextArea(environment.document, text)) return true;
  if (environment.clipboard === undefined) return false;
  try {
    await environment.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}
