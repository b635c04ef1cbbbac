// Page-wide state shared by every view. It lives as long as the page: hiding the panel keeps it.
import { commands } from '../bridge';
import { defaultSettings, type ClipCursor, type ClipEntry, type Settings } from '../bridge/types';
import { showToast } from '../components/toast.svelte';
import { log } from '../log';
import { flushDeletes } from './actions.svelte';
import { forgetPointer } from './pointer';
import { bump, filterClips, mergeResults, newestFirst, remove, SEARCH_ROWS, togglePin, upsert } from './clips';

export type View = 'clips' | 'settings' | 'about';

/** Clips per answer of the listing; an answer with fewer unpinned clips is the end of the history. */
export const PAGE_SIZE = 200;
/** A query this long or longer also searches the whole history in the core. */
export const CORE_SEARCH_MIN_CHARS = 2;
/**
 * The pause after the last key before the core is asked: long enough to gather a burst (a held key repeats
 * every 25–33 ms), short enough that the whole history's first results follow a key within about 50 ms. Typing
 * never queues searches either way: one runs at a time, and only the query in the field is sent next.
 */
export const SEARCH_DEBOUNCE_MS = 40;

/** The core's answer for one query; `total` is null when the core cannot count (an older core). */
interface CoreResults {
  query: string;
  clips: ClipEntry[];
  total: number | null;
}

function isMissingCommand(error: unknown, cmd: string): boolean {
  return error instanceof Error && error.message === `Command ${cmd} not found`;
}

async function searchCore(query: string): Promise<CoreResults> {
  try {
    const answer = await commands.searchClips(query, SEARCH_ROWS);
    return { query, clips: answer.clips, total: answer.total };
  } catch (error) {
    // An older core searches only through the listing, and does not count.
    if (!isMissingCommand(error, 'search_clips')) throw error;
    return { query, clips: await commands.getClips({ search: query, limit: SEARCH_ROWS }), total: null };
  }
}

class AppState {
  // Lists and records are replaced, never edited in place, so plain (non-proxied) state is enough and cheap.
  clips = $state.raw<ClipEntry[]>([]);
  settings = $state.raw<Settings>(defaultSettings());
  #searchQuery = $state('');
  hoveredIndex = $state(-1);
  #visible = $state(false);
  currentView = $state<View>('clips');
  /** The clip just copied with a number key; its row flashes. */
  copiedClipId = $state<string | null>(null);
  /** Remembered scroll offset of the history list. */
  scrollTop = $state(0);
  /** Settles once the history asked for by the last show has arrived (or failed to). */
  shown: Promise<void> = Promise.resolve();
  /** Settles once the shell has been told that the last show's first screenful is on screen (or could not be). */
  painted: Promise<void> = Promise.resolve();
  /** False when the screen has no compositing manager: the panel is then drawn opaque and square. */
  composited = $state(true);
  /** Whether the listing has answered (or failed) once; before that the list shows placeholders. */
  listLoaded = $state(false);
  /** Whether every stored clip is in `clips` (the last page came back short). */
  listEnd = $state(false);
  /** A next page is on its way. */
  loadingMore = $state(false);
  /** The core has not yet answered the search for the current query. */
  searchPending = $state(false);
  #core = $state.raw<CoreResults | null>(null);
  // Where the next page starts: the last unpinned clip of the last page as the core sent it (local
  // changes of `createdAt` must not move it). Bumped on every reload so a late page is dropped.
  #cursor: ClipCursor | null = null;
  #listGeneration = 0;
  #searchTimer: ReturnType<typeof setTimeout> | undefined;
  #searchInFlight = false;

  /**
   * Whether the panel's content is shown. Becoming visible starts afresh (no highlight, empty search) and
   * reloads the history; becoming hidden also drops the highlight and the search.
   */
  get isVisible(): boolean {
    return this.#visible;
  }

  set isVisible(visible: boolean) {
    if (visible === this.#visible) return;
    this.#visible = visible;
    this.searchQuery = '';
    this.hoveredIndex = -1;
    forgetPointer();
    // A clip deleted just before hiding is gone for good before the next open lists the history.
    if (visible) this.shown = loadClips();
    else void flushDeletes();
  }

  /** The search text. Typing highlights the first match, so Enter pastes it; an empty search highlights none. */
  get searchQuery(): string {
    return this.#searchQuery;
  }

  set searchQuery(query: string) {
    if (query === this.#searchQuery) return;
    this.#searchQuery = query;
    this.hoveredIndex = query === '' ? -1 : 0;
    // Every way the text changes (typing, clearing, the panel hiding) comes through here; the core is only
    // asked once the keys pause.
    this.#scheduleSearch(query);
  }

  /** The rows of the list: the history newest first, or the results of the search; pinned ones first. */
  #results = $derived.by(() => {
    const query = this.searchQuery;
    if (query === '') {
      const pinned = newestFirst(this.clips.filter((c) => c.isPinned));
      const unpinned = newestFirst(this.clips.filter((c) => !c.isPinned));
      return { clips: [...pinned, ...unpinned], total: pinned.length + unpinned.length };
    }
    const core = this.#core;
    if (core !== null && core.query === query) return mergeResults(filterClips(this.clips, query), core);
    // Until the core answers this query, what its last answer found still counts among the loaded clips:
    // typing on narrows the list in place instead of emptying it.
    let known = this.clips;
    if (core !== null) {
      const loaded = new Set(this.clips.map((c) => c.id));
      known = [...this.clips, ...core.clips.filter((c) => !loaded.has(c.id))];
    }
    return mergeResults(filterClips(known, query), null);
  });
  displayClips = $derived(this.#results.clips);
  pinnedClips = $derived(this.displayClips.filter((c) => c.isPinned));
  unpinnedClips = $derived(this.displayClips.filter((c) => !c.isPinned));
  /** How many clips match the search (in the whole history once the core answered). */
  resultTotal = $derived(this.#results.total);

  #scheduleSearch(query: string): void {
    clearTimeout(this.#searchTimer);
    this.#searchTimer = undefined;
    if (query.trim().length < CORE_SEARCH_MIN_CHARS) {
      this.#core = null;
      this.searchPending = false;
      return;
    }
    this.searchPending = true;
    this.#searchTimer = setTimeout(() => {
      this.#searchTimer = undefined;
      void this.#searchNow();
    }, SEARCH_DEBOUNCE_MS);
  }

  // One search at a time: a query typed while one runs is sent when its answer is in, and an answer for a
  // query that is no longer in the field is dropped.
  async #searchNow(): Promise<void> {
    if (this.#searchInFlight) return;
    const query = this.#searchQuery;
    this.#searchInFlight = true;
    let answer: CoreResults;
    try {
      answer = await searchCore(query);
    } catch (error) {
      log.error('Failed to search the history', error);
      answer = { query, clips: [], total: null };
    } finally {
      this.#searchInFlight = false;
    }
    if (query === this.#searchQuery) {
      log.debug(`Searched the whole history: ${answer.clips.length} clips of ${answer.total ?? 'uncounted'}`);
      this.#core = answer;
      this.searchPending = false;
    } else if (this.searchPending && this.#searchTimer === undefined) {
      void this.#searchNow();
    }
  }

  /** Applies `change` to the loaded history and to the core's search results alike. */
  #edit(change: (list: readonly ClipEntry[]) => ClipEntry[]): void {
    this.clips = change(this.clips);
    const core = this.#core;
    if (core !== null) this.#core = { ...core, clips: change(core.clips) };
  }

  /** A stored copy goes first in the history; where a search found it, it is brought up to date in place. */
  upsertClip(clip: ClipEntry): void {
    this.clips = upsert(this.clips, clip);
    const core = this.#core;
    if (core?.clips.some((c) => c.id === clip.id)) {
      this.#core = { ...core, clips: core.clips.map((c) => (c.id === clip.id ? clip : c)) };
    }
  }

  removeClip(id: string): void {
    this.#edit((list) => remove(list, id));
  }

  togglePinLocal(id: string): void {
    this.#edit((list) => togglePin(list, id));
  }

  /** A clip just used goes first in the history, also one only a search had found. */
  bumpClip(id: string): void {
    if (!this.clips.some((c) => c.id === id)) {
      const found = this.#core?.clips.find((c) => c.id === id);
      if (found) this.clips = [...this.clips, found];
    }
    const next = bump(this.clips, id);
    if (next !== this.clips) this.clips = next;
  }

  /** Starts the history again from its first page (the panel opens). */
  setFirstPage(page: ClipEntry[]): void {
    this.#listGeneration++;
    this.clips = page;
    this.listLoaded = true;
    this.loadingMore = false;
    this.#cursor = null;
    this.#takeCursor(page, page);
  }

  // The next page starts after the last unpinned clip of an answer; one with fewer than a page of
  // unpinned clips, or nothing new (a core that ignores `before`), was the last.
  #takeCursor(page: ClipEntry[], added: ClipEntry[]): void {
    const unpinned = page.filter((c) => !c.isPinned);
    const last = unpinned.at(-1);
    if (last) this.#cursor = { createdAt: last.createdAt, id: last.id };
    this.listEnd = unpinned.length < PAGE_SIZE || added.length === 0 || !last;
  }

  /** Loads the page after the loaded history; nothing while one loads, at the end, or before the first. */
  async loadMore(): Promise<void> {
    if (this.loadingMore || this.listEnd || !this.listLoaded || this.#cursor === null) return;
    const generation = this.#listGeneration;
    this.loadingMore = true;
    try {
      const page = await commands.getClips({ limit: PAGE_SIZE, before: this.#cursor });
      if (generation !== this.#listGeneration) return;
      const have = new Set(this.clips.map((c) => c.id));
      const added = page.filter((c) => !have.has(c.id));
      this.clips = [...this.clips, ...added];
      this.#takeCursor(page, added);
    } catch (error) {
      if (generation !== this.#listGeneration) return;
      log.error('Failed to load more clips', error);
      showToast('Failed to load clipboard history', 'error');
      // Not again on every scroll step; the next opening starts afresh.
      this.listEnd = true;
    } finally {
      if (generation === this.#listGeneration) this.loadingMore = false;
    }
  }

  /** Forgets every clip (the history was cleared). */
  clearAll(): void {
    this.clips = [];
    if (this.#core !== null) this.#core = { ...this.#core, clips: [], total: 0 };
    this.listEnd = true;
  }

  /** Replaces the settings in force, e.g. with the answer of a save. */
  setSettings(next: Settings): void {
    this.settings = next;
  }

  /** Back to the first state (tests). */
  reset(): void {
    this.clips = [];
    this.settings = defaultSettings();
    this.#searchQuery = '';
    this.hoveredIndex = -1;
    this.#visible = false;
    this.composited = true;
    this.currentView = 'clips';
    this.copiedClipId = null;
    this.scrollTop = 0;
    this.listLoaded = false;
    this.listEnd = false;
    this.loadingMore = false;
    this.searchPending = false;
    this.#core = null;
    this.#cursor = null;
    this.#listGeneration++;
    clearTimeout(this.#searchTimer);
    this.#searchTimer = undefined;
    this.#searchInFlight = false;
  }
}

export const app = new AppState();

/** The settings in force; views read `app.settings`, this is the same value for modules that prefer a function. */
export function currentSettings(): Settings {
  return app.settings;
}

export function updateSettings(next: Settings): void {
  app.setSettings(next);
}

export async function loadSettings(): Promise<void> {
  try {
    app.settings = await commands.getSettings();
    log.info('Settings loaded');
  } catch (error) {
    log.error('Failed to load settings', error);
    showToast('Failed to load settings', 'error');
  }
}

export async function loadClips(): Promise<void> {
  try {
    await flushDeletes();
    app.setFirstPage(await commands.getClips({ limit: PAGE_SIZE }));
  } catch (error) {
    log.error('Failed to load clips', error);
    app.setFirstPage([]);
    showToast('Failed to load clipboard history', 'error');
  }
}

export { showToast, log };
