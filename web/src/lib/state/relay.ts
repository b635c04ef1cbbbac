// Turns clipboard changes reported by the core into saved clips.
import { commands, readClipboardText } from '../bridge';
import { log } from '../log';
import { keepClip } from './actions.svelte';
import { app } from './app.svelte';

/** One-shot flags private to the relay; each is cleared by the next clipboard change that reaches it. */
export const relayFlags = {
  // The watcher reports nothing for what was on the clipboard at start, so the first change is a real copy.
  skipFirstClipboardEvent: false,
  /** Set before a number-key copy so its own clipboard change is not saved again. */
  skipNextCopyEvent: false,
  /** The clipboard text last handed to `save_clip`. */
  lastClipboardText: '',
};

export function resetRelay(): void {
  relayFlags.skipFirstClipboardEvent = false;
  relayFlags.skipNextCopyEvent = false;
  relayFlags.lastClipboardText = '';
}

function isIgnored(source: string | null): boolean {
  if (source === null) return false;
  const name = source.toLowerCase();
  return app.settings.ignoredApps.some((ignored) => ignored.toLowerCase() === name);
}

export async function onClipboardChanged(payload: { sourceApp?: string | null } | null): Promise<void> {
  // Each event consumes at most one flag, in this order.
  if (relayFlags.skipFirstClipboardEvent) {
    relayFlags.skipFirstClipboardEvent = false;
    return;
  }
  if (app.skipNextClipboardChange) {
    app.skipNextClipboardChange = false;
    return;
  }
  if (relayFlags.skipNextCopyEvent) {
    relayFlags.skipNextCopyEvent = false;
    return;
  }
  const source = typeof payload?.sourceApp === 'string' ? payload.sourceApp : null;
  // Copies from the applications the user listed (password managers by default) are never read or stored.
  if (isIgnored(source)) {
    log.debug(`Clip ignored from ${source}`);
    return;
  }
  try {
    const text = await readClipboardText();
    if (typeof text !== 'string' || text === '' || text === relayFlags.lastClipboardText) return;
    relayFlags.lastClipboardText = text;
    const clip = await commands.saveClip(text, source);
    keepClip(clip.id);
    app.upsertClip(clip);
    const n = clip.content.length;
    if (source !== null) log.info(`Clip saved from ${source}: ${clip.id} (${n} chars)`);
    else log.info(`Clip saved: ${clip.id} (${n} chars)`);
  } catch (error) {
    log.warn('Failed to read clipboard (transient)', error);
  }
}
