// The quick-note panel's mount point (its own window). The panel is not part of this build: it renders its empty
// element.
export function QuickNotePanel() {
  return <div class="quick-note-panel" />;
}
