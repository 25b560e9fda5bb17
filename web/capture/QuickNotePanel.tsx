import { useEffect, useRef, useState } from 'preact/hooks';

import { shortcutLabel, useTranslator } from '../i18n';
import { getCurrentWindow, invokeNative, listenNative } from '../shell';
import { useStore } from '../state';
import { captureErrorMessage } from './error-message';
import { createQuickNoteController, type QuickNoteController, type QuickNotePort } from './quick-note-controller';
import { canSave } from './quick-note-state';
import './quick-note.css';

// The quick-note window's panel: type a note from anywhere and save it into the encrypted capture queue with
// Ctrl+Return, also while the workspace is locked or nobody is signed in on the main window. Escape, closing the
// window or clicking elsewhere only hides it; the text waits for the next time.

const MAX_LENGTH = 60_000;

/** The host behind the panel: the capture queue, the pending flag and this window. */
export function nativeQuickNotePort(): QuickNotePort {
  const window = getCurrentWindow();
  return {
    captureText: (args) => invokeNative('capture_text', args),
    setPending: (pending) => invokeNative('quick_note_set_pending', { pending }),
    hideWindow: () => window.hide(),
    startDragging: () => window.startDragging(),
    onShown: (handler) => listenNative('quick-note-shown', () => handler(), { target: window.label }),
    onFocusChanged: (handler) => window.onFocusChanged(handler),
    errorMessage: (error) => captureErrorMessage(error),
    now: () => new Date(),
  };
}

export function QuickNotePanel({ controller }: { controller?: QuickNoteController } = {}) {
  const [panel] = useState(() => controller ?? createQuickNoteController(nativeQuickNotePort()));
  const state = useStore(panel.store);
  const { t } = useTranslator();
  const field = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    field.current?.focus();
    return panel.start(() => {
      field.current?.focus();
      field.current?.select();
    });
  }, [panel]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      panel.hide();
    } else if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      void panel.save();
    }
  };

  return (
    <div class="quick-note" onKeyDown={onKeyDown}>
      {/* The window has no title bar of its own: a press on this strip moves it. */}
      <div
        class="quick-note-titlebar"
        data-window-drag-region=""
        onMouseDown={(event) => {
          if (event.button === 0) panel.startDragging();
        }}
      >
        <span data-window-drag-region="">{t('quickNote.title')}</span>
      </div>
      <textarea
        ref={field}
        class="quick-note-field"
        value={state.text}
        maxLength={MAX_LENGTH}
        placeholder={t('quickNote.placeholder')}
        aria-label={t('quickNote.label')}
        onInput={(event) => panel.type(event.currentTarget.value)}
      />
      <div class="quick-note-foot">
        {state.error !== null ? (
          <span class="quick-note-error" role="alert">
            {state.error}
          </span>
        ) : (
          <span class="quick-note-hint">{t('quickNote.hint')}</span>
        )}
        <button type="button" class="quick-note-save" disabled={!canSave(state)} onClick={() => void panel.save()}>
          {t('quickNote.save')} <kbd>{shortcutLabel('Ctrl+Return', t)}</kbd>
        </button>
      </div>
    </div>
  );
}
