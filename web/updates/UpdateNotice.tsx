// The update notice's mount point. The updater is not part of this build: it renders its empty element.
export function UpdateNotice() {
  return <div class="update-notice" />;
}
