// The offered update, kept in local storage so the next history view (or the next run) shows it at once.
import type { UpdateInfo } from './manifest';

export const UPDATE_STATE_KEY = 'vessly.updateState';
/** When the last check asked the release host (milliseconds since the epoch). */
export const UPDATE_CHECKED_KEY = 'vessly.updateCheckedAt';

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
    const { updateAvailable, latest, url, sha256 } = saved as Record<string, unknown>;
    if (updateAvailable !== true || typeof latest !== 'string' || latest === '') return null;
    if (typeof url !== 'string') return { latest };
    return typeof sha256 === 'string' && sha256 !== '' ? { latest, url, sha256 } : { latest, url };
  } catch {
    return null;
  }
}

export function writeSavedUpdate(storage: Storage | null, info: UpdateInfo): void {
  const record: { updateAvailable: true; latest: string; url?: string; sha256?: string } = {
    updateAvailable: true,
    latest: info.latest,
  };
  if (info.url) record.url = info.url;
  if (info.url && info.sha256) record.sha256 = info.sha256;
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

/** When the release host was last asked, or null when never (or unreadable). */
export function readLastCheck(storage: Storage | null): number | null {
  try {
    const raw = storage?.getItem(UPDATE_CHECKED_KEY);
    if (!raw) return null;
    const at = Number(raw);
    return Number.isFinite(at) ? at : null;
  } catch {
    return null;
  }
}

export function writeLastCheck(storage: Storage | null, at: number): void {
  try {
    storage?.setItem(UPDATE_CHECKED_KEY, String(at));
  } catch {
    // Without storage every view checks, as before there was a daily limit.
  }
}
