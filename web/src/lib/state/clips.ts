// Pure list functions behind the page-wide derived lists and list operations.
import type { ClipEntry } from '../bridge/types';

/** Clips whose content or source application contains the query, ignoring letter case; order kept. */
export function filterClips(clips: readonly ClipEntry[], query: string): ClipEntry[] {
  if (query === '') return clips as ClipEntry[];
  const q = query.toLowerCase();
  return clips.filter(
    (c) => c.content.toLowerCase().includes(q) || (c.sourceApp != null && c.sourceApp.toLowerCase().includes(q)),
  );
}

function instant(clip: ClipEntry): number {
  const t = Date.parse(clip.createdAt);
  // A date that does not parse sorts as the oldest rather than scrambling the order.
  return Number.isNaN(t) ? -Infinity : t;
}

/** Newest first by the parsed `createdAt`; equal instants keep their order (the sort is stable). */
export function newestFirst(clips: readonly ClipEntry[]): ClipEntry[] {
  const keyed = clips.map((clip) => ({ clip, t: instant(clip) }));
  keyed.sort((a, b) => (a.t === b.t ? 0 : a.t > b.t ? -1 : 1));
  return keyed.map((k) => k.clip);
}

export function upsert(clips: readonly ClipEntry[], clip: ClipEntry): ClipEntry[] {
  const hash = clip.contentHash;
  return [clip, ...clips.filter((c) => c.id !== clip.id && !(hash && c.contentHash === hash))];
}

export function remove(clips: readonly ClipEntry[], id: string): ClipEntry[] {
  return clips.filter((c) => c.id !== id);
}

export function togglePin(clips: readonly ClipEntry[], id: string): ClipEntry[] {
  return clips.map((c) => (c.id === id ? { ...c, isPinned: !c.isPinned } : c));
}

/** Moves the clip to the front with a fresh time; nothing when it is absent or already first. */
export function bump(clips: readonly ClipEntry[], id: string, now: Date = new Date()): ClipEntry[] {
  const index = clips.findIndex((c) => c.id === id);
  if (index <= 0) return clips as ClipEntry[];
  const moved = { ...clips[index], createdAt: now.toISOString() };
  return [moved, ...clips.slice(0, index), ...clips.slice(index + 1)];
}

/** At most this many rows answer a search: the best matches, never the whole history. */
export const SEARCH_ROWS = 300;

export interface MergedResults {
  clips: ClipEntry[];
  /** How many clips match: the core's count over the whole history plus loaded matches it did not name. */
  total: number;
}

/**
 * The rows of a search: the core's matches in the core's order, then the loaded clips that matched here but
 * not there (newest first), each clip once, pinned ones first, at most `cap`. A loaded clip stands in for the
 * core's copy of it, as the page may have changed it since (pinned, used). Without a core answer the loaded
 * matches alone, newest first.
 */
export function mergeResults(
  local: readonly ClipEntry[],
  core: { clips: readonly ClipEntry[]; total: number | null } | null,
  cap = SEARCH_ROWS,
): MergedResults {
  const loaded = new Map(local.map((c) => [c.id, c]));
  const merged: ClipEntry[] = [];
  const seen = new Set<string>();
  for (const clip of core?.clips ?? []) {
    if (seen.has(clip.id)) continue;
    seen.add(clip.id);
    merged.push(loaded.get(clip.id) ?? clip);
  }
  const localOnly = newestFirst(local.filter((c) => !seen.has(c.id)));
  merged.push(...localOnly);
  const pinned = merged.filter((c) => c.isPinned);
  const rest = merged.filter((c) => !c.isPinned);
  const total = core?.total == null ? merged.length : Math.max(core.total + localOnly.length, merged.length);
  return { clips: [...pinned, ...rest].slice(0, cap), total };
}
