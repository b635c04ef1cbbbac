// Page-wide state shared by every view. It lives as long as the page: hiding the panel keeps it.
import { commands } from '../bridge';
import { defaultSettings, type ClipEntry, type Settings } from '../bridge/types';
import { showToast } from '../components/toast.svelte';
import { log } from '../log';
import { flushDeletes } from './actions.svelte';
import { forgetPointer } from './pointer';
import { bump, filterClips, newestFirst, remove, togglePin, upsert } from './clips';

export type View = 'clips' | 'settings' | 'about';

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
  /** False when the screen has no compositing manager: the panel is then drawn opaque and square. */
  composited = $state(true);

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
    if (visible) void loadClips();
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
  }

  filteredClips = $derived(filterClips(this.clips, this.searchQuery));
  pinnedClips = $derived(newestFirst(this.filteredClips.filter((c) => c.isPinned)));
  unpinnedClips = $derived(newestFirst(this.filteredClips.filter((c) => !c.isPinned)));
  displayClips = $derived([...this.pinnedClips, ...this.unpinnedClips]);

  upsertClip(clip: ClipEntry): void {
    this.clips = upsert(this.clips, clip);
  }

  removeClip(id: string): void {
    this.clips = remove(this.clips, id);
  }

  togglePinLocal(id: string): void {
    this.clips = togglePin(this.clips, id);
  }

  bumpClip(id: string): void {
    const next = bump(this.clips, id);
    if (next !== this.clips) this.clips = next;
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
    app.clips = await commands.getClips();
  } catch (error) {
    log.error('Failed to load clips', error);
    app.clips = [];
    showToast('Failed to load clipboard history', 'error');
  }
}

export { showToast, log };
