// What the user does to clips, one function per action, called alike by the keyboard map and the mouse:
// the same optimistic change of the list, the same log lines and the same notice when the core refuses.
import { commands, type ClipEntry } from '../bridge';
import { showToast } from '../components/toast.svelte';
import { log } from '../log';
import { app } from './app.svelte';

/** The delay between a paste or a number-key copy and what follows it (hiding, moving the clip first). */
export const AFTER_ACTION_MS = 400;
/** How long a deleted clip can be brought back with "Undo" before the core deletes it. */
export const UNDO_MS = 5000;
/** How long the armed "Clear all?" waits for its confirmation. */
export const CLEAR_DISARM_MS = 10_000;

// The hide that follows a paste. The shell has already hidden the window by then, so when the user
// opens the panel again within the delay the late hide must not blank the panel that is now shown.
let afterPasteHide: ReturnType<typeof setTimeout> | null = null;

export function cancelAfterPasteHide(): void {
  if (afterPasteHide !== null) clearTimeout(afterPasteHide);
  afterPasteHide = null;
}

export async function pasteClip(id: string): Promise<boolean> {
  try {
    await commands.pasteClip(id);
    app.bumpClip(id);
    cancelAfterPasteHide();
    afterPasteHide = setTimeout(() => {
      afterPasteHide = null;
      app.isVisible = false;
    }, AFTER_ACTION_MS);
    log.debug('Pasted clip', id);
    return true;
  } catch (error) {
    log.error('Failed to paste', error);
    showToast('Failed to paste clip', 'error');
    return false;
  }
}

/**
 * Copies a clip to the clipboard. `flash` (the number keys) marks the row for a moment and moves the clip
 * first only after that, so the rows do not jump under the key that was pressed.
 */
export async function copyClip(id: string, flash = false): Promise<boolean> {
  try {
    await commands.copyClip(id);
    if (flash) {
      app.copiedClipId = id;
      setTimeout(() => {
        app.copiedClipId = null;
        app.bumpClip(id);
      }, AFTER_ACTION_MS);
    } else {
      app.bumpClip(id);
    }
    log.debug('Copied clip', id);
    return true;
  } catch (error) {
    log.error('Failed to copy', error);
    showToast('Failed to copy clip', 'error');
    return false;
  }
}

export async function togglePin(id: string): Promise<boolean> {
  app.togglePinLocal(id);
  try {
    await commands.togglePin(id);
    return true;
  } catch (error) {
    app.togglePinLocal(id);
    log.error('Failed to toggle pin', error);
    showToast('Failed to pin clip', 'error');
    return false;
  }
}

interface PendingDelete {
  entry: ClipEntry;
  /** Where it was in `app.clips`, so Undo puts it back in its place. */
  index: number;
  timer: ReturnType<typeof setTimeout>;
}

// Deletions wait out the Undo notice before they reach the core: the store keeps no copy of a deleted
// clip, and until then the clip is only out of the list. They are sent at once when the panel hides, so
// a reopened panel never shows a clip the user deleted.
const pending = new Map<string, PendingDelete>();

/** Takes the clip out of the list at once and deletes it for good after UNDO_MS unless undone. */
export function deleteClip(id: string): void {
  if (pending.has(id)) return;
  const index = app.clips.findIndex((c) => c.id === id);
  // A clip only the whole-history search found is not among the loaded ones; Undo puts it after them.
  const entry = index >= 0 ? app.clips[index] : app.displayClips.find((c) => c.id === id);
  if (!entry) return;
  app.removeClip(id);
  const timer = setTimeout(() => void commitDelete(id), UNDO_MS);
  pending.set(id, { entry, index: index >= 0 ? index : app.clips.length, timer });
  showToast('Clip deleted', 'info', { action: { label: 'Undo', run: () => undoDelete(id) }, visibleMs: UNDO_MS });
}

/** Brings back a deleted clip whose deletion has not been sent; the newest one when no id is given. */
export function undoDelete(id?: string): boolean {
  const key = id ?? [...pending.keys()].pop();
  const item = key === undefined ? undefined : pending.get(key);
  if (key === undefined || !item) return false;
  clearTimeout(item.timer);
  pending.delete(key);
  restore(item);
  log.debug('Restored clip', key);
  return true;
}

export function hasPendingDelete(): boolean {
  return pending.size > 0;
}

/** Sends every deletion still waiting for its Undo time (the panel hides, the page quits). */
export async function flushDeletes(): Promise<void> {
  await Promise.all([...pending.keys()].map((id) => commitDelete(id)));
}

/** A clip saved again meanwhile (a new copy of the same text) is wanted: its waiting deletion is dropped. */
export function keepClip(id: string): void {
  const item = pending.get(id);
  if (!item) return;
  clearTimeout(item.timer);
  pending.delete(id);
}

function restore(item: PendingDelete): void {
  if (app.clips.some((c) => c.id === item.entry.id)) return;
  const next = [...app.clips];
  next.splice(Math.min(item.index, next.length), 0, item.entry);
  app.clips = next;
}

async function commitDelete(id: string): Promise<void> {
  const item = pending.get(id);
  if (!item) return;
  clearTimeout(item.timer);
  pending.delete(id);
  try {
    await commands.deleteClip(id);
    log.debug('Deleted clip', id);
  } catch (error) {
    restore(item);
    log.error('Failed to delete clip', error);
    showToast('Failed to delete clip', 'error');
  }
}

/** The two-step "Clear" of the toolbar, shared by its button and its key. */
export const clearState = $state({ armed: false });
let disarmTimer: ReturnType<typeof setTimeout> | undefined;

/** The first call arms the clear ("Clear all?"); a second call within CLEAR_DISARM_MS clears the history. */
export async function requestClear(): Promise<void> {
  if (!clearState.armed) {
    clearState.armed = true;
    clearTimeout(disarmTimer);
    disarmTimer = setTimeout(() => (clearState.armed = false), CLEAR_DISARM_MS);
    return;
  }
  clearState.armed = false;
  clearTimeout(disarmTimer);
  try {
    await commands.clearHistory();
    // The core clears every clip, pinned ones too.
    app.clearAll();
    app.hoveredIndex = -1;
    log.info('History cleared');
  } catch (error) {
    log.error('Failed to clear history', error);
    showToast('Failed to clear history', 'error');
  }
}

/** Forgets waiting deletions and the armed clear (tests). */
export function resetActions(): void {
  for (const item of pending.values()) clearTimeout(item.timer);
  pending.clear();
  cancelAfterPasteHide();
  clearTimeout(disarmTimer);
  clearState.armed = false;
}
