// The panel-wide keyboard map, attached to the window's key-down. The search field has the focus whenever
// the history opens, so every action also has a modifier shortcut that works from there, while plain
// letters and digits type into the field once it has text. Keys act on the highlighted row only.
import { commands } from '../bridge';
import { log } from '../log';
import {
  copyClip,
  deleteClip,
  flushDeletes,
  hasPendingDelete,
  pasteClip,
  requestClear,
  togglePin,
  undoDelete,
} from '../state/actions.svelte';
import { app } from '../state/app.svelte';

export { AFTER_ACTION_MS, cancelAfterPasteHide } from '../state/actions.svelte';

/** Rows moved by PageUp and PageDown when the list's height is unknown. */
const PAGE_ROWS_FALLBACK = 5;

function searchField(): HTMLInputElement | null {
  return document.querySelector<HTMLInputElement>('input[data-search-field]');
}

function inTextField(): boolean {
  const el = document.activeElement;
  return el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement;
}

function scrollRowIntoView(index: number): void {
  const row = document.querySelector<HTMLElement>(`[data-clip-index="${index}"]`);
  row?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
}

function highlighted() {
  const i = app.hoveredIndex;
  return i >= 0 && i < app.displayClips.length ? app.displayClips[i] : undefined;
}

function moveTo(index: number): void {
  const last = app.displayClips.length - 1;
  app.hoveredIndex = Math.max(0, Math.min(index, Math.max(0, last)));
  scrollRowIntoView(app.hoveredIndex);
}

function pageRows(): number {
  const list = document.querySelector<HTMLElement>('[data-clip-list]');
  const row = document.querySelector<HTMLElement>('[data-clip-index]');
  const height = row?.offsetHeight ?? 0;
  if (!list || height <= 0 || list.clientHeight <= 0) return PAGE_ROWS_FALLBACK;
  return Math.max(1, Math.floor(list.clientHeight / height) - 1);
}

function quit(): void {
  // Deletions still waiting for their Undo time are sent first: quitting is no way to undo them.
  void flushDeletes()
    .then(() => commands.quitApp())
    .catch((error) => log.error('Failed to quit', error));
}

async function hideOrClearSearch(): Promise<void> {
  if (app.searchQuery !== '') {
    app.searchQuery = '';
    return;
  }
  try {
    await commands.toggleWindow();
  } catch {
    app.isVisible = false;
  }
}

/** The digit 1 to 9 of a key, by its value or, with Shift or a layout that shifts digits, by its place. */
function digitOf(event: KeyboardEvent): number | null {
  if (event.key.length === 1 && event.key >= '1' && event.key <= '9') return Number(event.key);
  const match = /^(?:Digit|Numpad)([1-9])$/.exec(event.code ?? '');
  return match ? Number(match[1]) : null;
}

type Action = () => void;

function onHighlighted(run: (id: string) => void): Action {
  return () => {
    const clip = highlighted();
    if (clip) run(clip.id);
  };
}

const pin = onHighlighted((id) => void togglePin(id));
const copy = onHighlighted((id) => void copyClip(id));
const paste = onHighlighted((id) => void pasteClip(id));
const remove = onHighlighted((id) => deleteClip(id));

/**
 * The action of a key in the history, or null to leave the key to its default (typing into the field).
 * `fieldText` is whether the focus is in a text field that holds text; `inField` whether it is in one.
 */
export function historyAction(event: KeyboardEvent, inField: boolean, fieldText: boolean): Action | null {
  const { key, altKey: alt, shiftKey: shift } = event;
  const ctrl = event.ctrlKey || event.metaKey;
  const lower = key.length === 1 ? key.toLowerCase() : key;
  const plain = !alt && !ctrl;

  if (ctrl && !alt && key === ',') return () => (app.currentView = 'settings');
  if (key === 'F1' && plain && !shift) return () => (app.currentView = 'about');
  if (ctrl && shift && (key === 'Delete' || key === 'Backspace')) return () => void requestClear();
  if (ctrl && !shift && !alt && lower === 'z' && hasPendingDelete()) return () => void undoDelete();

  const digit = digitOf(event);
  if (digit !== null && (alt || ctrl) && !(alt && ctrl)) return () => quickCopy(digit);
  if (digit !== null && plain && !shift && !fieldText) return () => quickCopy(digit);

  if (alt && !ctrl && !shift) {
    if (lower === 'p') return pin;
    if (lower === 'c') return copy;
    if (key === 'Backspace' || key === 'Delete') return remove;
  }
  if (shift && plain && key === 'Delete') return remove;

  switch (key) {
    case 'ArrowDown':
      return plain ? () => moveTo(app.hoveredIndex + 1) : null;
    case 'ArrowUp':
      return plain ? () => moveTo(app.hoveredIndex - 1) : null;
    case 'PageDown':
      return plain ? () => moveTo(Math.max(0, app.hoveredIndex) + pageRows()) : null;
    case 'PageUp':
      return plain ? () => moveTo(app.hoveredIndex - pageRows()) : null;
    // In a field with text, Home and End move the caret; Control+Home and Control+End still reach the list.
    case 'Home':
      return !alt && (ctrl || !fieldText) ? () => moveTo(0) : null;
    case 'End':
      return !alt && (ctrl || !fieldText) ? () => moveTo(app.displayClips.length - 1) : null;
    case 'Enter':
      return plain ? paste : null;
    case 'Escape':
      return () => void hideOrClearSearch();
  }

  if (inField || !plain) return null;
  // The list (or nothing) has the focus: the single keys of the rows.
  if (key === '/') return () => searchField()?.focus();
  if (lower === 'p' && !shift) return pin;
  if (lower === 'c' && !shift) return copy;
  if (key === 'Backspace' || key === 'Delete') return remove;
  if (key.length === 1 && key !== ' ') return startSearch;
  return null;
}

/** Any other character typed outside the field starts a search: the field takes the focus first. */
const startSearch: Action = () => searchField()?.focus();

function quickCopy(digit: number): void {
  const clip = app.unpinnedClips[digit - 1];
  if (clip) void copyClip(clip.id, true);
}

export function handleKeydown(event: KeyboardEvent): void {
  if (!app.isVisible) return;
  const ctrl = event.ctrlKey || event.metaKey;

  if (ctrl && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'q') {
    event.preventDefault();
    quit();
    return;
  }

  if (app.currentView === 'settings' || app.currentView === 'about') {
    if (event.key === 'Escape') {
      event.preventDefault();
      app.currentView = 'clips';
    }
    return;
  }

  const inField = inTextField();
  const el = document.activeElement;
  const fieldText = inField && (el as HTMLInputElement).value !== '';
  const action = historyAction(event, inField, fieldText);
  if (!action) return;
  // A character that starts a search keeps its default, so it is typed into the field that now has the focus.
  if (action !== startSearch) event.preventDefault();
  action();
}
