// The offered update, kept in local storage so the next history view (or the next run) shows it at once.
import type { UpdateInfo } from './manifest';

export const UPDATE_STATE_KEY = 'vessly.updateState';

/** The page's local storage, or null where the web view denies it. */
export function pageStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** The saved offer, or null when there is none or it cannot be read. */
export function readSavedUpdate(storage: Storage | null): UpdateInfo | null {
  try {
    const raw = storage?.getItem(UPDATE_STATE_KEY);
    if (!raw) return null;
    const saved: unknown = JSON.parse(raw);
    if (typeof saved !== 'object' || saved === null) return null;
    const { updateAvailable, latest, url } = saved as Record<string, unknown>;
    if (updateAvailable !== true || typeof latest !== 'string' || latest === '') return null;
    return typeof url === 'string' ? { latest, url } : { latest };
  } catch {
    return null;
  }
}

export function writeSavedUpdate(storage: Storage | null, info: UpdateInfo): void {
  const record: { updateAvailable: true; latest: string; url?: string } = { updateAvailable: true, latest: info.latest };
  if (info.url) record.url = info.url;
  try {
    storage?.setItem(UPDATE_STATE_KEY, JSON.stringify(record));
  } catch {
    // A full or refused storage only costs the offer its memory across views.
  }
}

export function clearSavedUpdate(storage: Storage | null): void {
  try {
    storage?.removeItem(UPDATE_STATE_KEY);
  } catch {
    // As above: nothing depends on the removal beyond the next view's first look.
  }
}
