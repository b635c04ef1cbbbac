// The update flow of one history view: running version, saved offer, manifest check, download, open.
export class UpdateFlow {
  version = $state('');
  updateAvailable = $state(false);
  checking = $state(false);
  checkDone = $state(false);
  failed = $state(false);
  confirming = $state(false);
  downloading = $state(false);
  progress = $state<number | null>(null);
  downloaded = $state(false);

  /** Called at each update pass of the history view (creation, end of loading, clips or scrollTop changes). */
  poke(): void {}

  /** Called when the history view is torn down; late answers are ignored afterwards. */
  destroy(): void {}
}
