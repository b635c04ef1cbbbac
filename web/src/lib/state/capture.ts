// What the native capture tells the page: a copy was stored (it goes first in the list), or a copy was
// kept out (a notice says why; a copy kept out as a secret can be saved once anyway).
import { commands, type ClipEntry, type ClipNotSaved } from '../bridge';
import { showToast } from '../components/toast.svelte';
import { log } from '../log';
import { keepClip } from './actions.svelte';
import { app } from './app.svelte';

/** How long the "Save anyway" notice stays: long enough to read it and decide. */
export const SAVE_ANYWAY_MS = 8000;
const MB = 1024 * 1024;

function isClip(value: unknown): value is ClipEntry {
  const clip = value as ClipEntry | null;
  return !!clip && typeof clip.id === 'string' && typeof clip.content === 'string';
}

export function onClipSaved(payload: { clip?: unknown } | null): void {
  const clip = payload?.clip;
  if (!isClip(clip)) return;
  // A copy of a clip deleted a moment ago brings it back for good: its waiting deletion is dropped.
  keepClip(clip.id);
  app.upsertClip(clip);
}

/** "10 MB", "1.5 MB": the limit as the settings name it. */
export function formatMegabytes(bytes: number): string {
  const mb = bytes / MB;
  return `${Number.isInteger(mb) ? mb : Number(mb.toFixed(1))} MB`;
}

export function onClipNotSaved(payload: Partial<ClipNotSaved> | null): void {
  switch (payload?.reason) {
    case 'too-large': {
      const limit = typeof payload.limit === 'number' ? payload.limit : app.settings.maxClipBytes;
      showToast(`Not saved: larger than ${formatMegabytes(limit)}`, 'info');
      return;
    }
    case 'secret': {
      const token = typeof payload.token === 'string' ? payload.token : null;
      showToast('Not saved: looks like a secret', 'info', {
        action: token === null ? undefined : { label: 'Save anyway', run: () => void saveAnyway(token) },
        visibleMs: SAVE_ANYWAY_MS,
      });
      return;
    }
    case 'failed':
      showToast('Failed to save clip', 'error');
      return;
  }
}

async function saveAnyway(token: string): Promise<void> {
  try {
    const clip = await commands.saveKeptClip(token);
    if (isClip(clip)) app.upsertClip(clip);
  } catch (error) {
    log.error('Failed to save kept clip', error);
    // The core says why ("Nothing to save: the copy is gone").
    showToast(error instanceof Error ? error.message : 'Failed to save clip', 'error');
  }
}
