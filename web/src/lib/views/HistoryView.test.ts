import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBackend } from '../bridge/fake';
import { app, SEARCH_DEBOUNCE_MS } from '../state/app.svelte';
import { UNDO_MS } from '../state/actions.svelte';
import { clipAt, freshHarness, settle, toastMessages } from '../testing/harness';
import HistoryView from './HistoryView.svelte';

let fake: FakeBackend;
let logs: ReturnType<typeof freshHarness>['logs'];

beforeEach(() => {
  vi.useFakeTimers();
  ({ fake, logs } = freshHarness());
  localStorage.clear();
  // As after the first answer of the listing; the placeholders before it have their own test.
  app.listLoaded = true;
  // The release host answers that the running version is the latest.
  vi.stubGlobal('fetch', async () => ({ status: 200, text: async () => '{"latest":"0.9.0-beta.22","versions":[]}' }));
});
afterEach(() => vi.unstubAllGlobals());

const options = () => screen.queryAllByRole('option');
const rows = () => options().map((o) => o.closest<HTMLElement>('.clip-row')!);
const button = (row: HTMLElement, title: string) => row.querySelector<HTMLButtonElement>(`button[title="${title}"]`)!;
const rowTexts = () => rows().map((r) => r.querySelector('.title')!.textContent!.trim());

describe('history list', () => {
  it('shows pinned clips under "Pinned", then unpinned rows with badges 1 to 9 only', () => {
    app.clips = [
      clipAt('pin A', 100, { isPinned: true }),
      ...Array.from({ length: 10 }, (_, i) => clipAt(`clip ${i + 1}`, i + 1)),
      clipAt('pin B', 5, { isPinned: true }),
    ];
    render(HistoryView);
    expect(screen.getByText('Pinned')).toBeTruthy();
    expect(rowTexts().slice(0, 3)).toEqual(['pin B', 'pin A', 'clip 1']);
    expect(rows().map((r) => r.dataset.clipIndex)).toEqual(Array.from({ length: 12 }, (_, i) => String(i)));
    const badges = rows().map((r) => r.querySelector('.badge')?.textContent ?? null);
    expect(badges).toEqual([null, null, '1', '2', '3', '4', '5', '6', '7', '8', '9', null]);
  });

  it('draws a screenful of a long list first and the rest right after', async () => {
    app.clips = Array.from({ length: 40 }, (_, i) => clipAt(`clip ${i + 1}`, i + 1));
    render(HistoryView);
    expect(rows()).toHaveLength(16);
    await vi.advanceTimersByTimeAsync(100);
    expect(rows()).toHaveLength(40);
    // A search that brings rows back keeps the ones on screen and adds the others after the frame.
    app.searchQuery = 'clip 1';
    flushSync();
    expect(rows()).toHaveLength(11);
    app.searchQuery = '';
    flushSync();
    expect(rows()).toHaveLength(16);
    await vi.advanceTimersByTimeAsync(100);
    expect(rows()).toHaveLength(40);
  }, 20_000); // Forty rows drawn in a simulated document: slow on a loaded machine, the counts are what matter.

  it('badges follow the unpinned order under the current search', () => {
    app.clips = [clipAt('apple', 1), clipAt('banana', 2), clipAt('apricot', 3)];
    render(HistoryView);
    app.searchQuery = 'ap';
    flushSync();
    expect(rowTexts()).toEqual(['apple', 'apricot']);
    expect(rows().map((r) => r.querySelector('.badge')?.textContent)).toEqual(['1', '2']);
    expect(screen.getByText('2 results')).toBeTruthy();
  });

  it.each([
    ['', 'Copy something to get started'],
    ['pin', 'No clips found'],
  ])('with only pinned clips and search %j the empty state reads %j', async (query, text) => {
    app.clips = [clipAt('pin one', 1, { isPinned: true }), clipAt('pin two', 2, { isPinned: true })];
    render(HistoryView);
    app.searchQuery = query;
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    await settle();
    expect(rowTexts()).toEqual(['pin one', 'pin two']);
    expect(screen.getAllByText(text)[0]).toBeTruthy();
    expect(screen.queryByText(/results?$/) !== null).toBe(query !== '');
  });

  it('shows "No clips found" and no count when the search matches nothing, once the core said so', async () => {
    app.clips = [clipAt('alpha', 1)];
    render(HistoryView);
    app.searchQuery = 'zzz';
    flushSync();
    // Not while the whole history is still being searched.
    expect(screen.queryByText('No clips found')).toBeNull();
    expect(screen.getByRole('status').textContent!.trim()).toBe('Searching…');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    await settle();
    expect(screen.getByText('No clips found', { selector: '.empty, .empty *' })).toBeTruthy();
    expect(screen.queryByText(/results?$/)).toBeNull();
    // The count is announced: the status says the same.
    expect(screen.getByRole('status').textContent!.trim()).toBe('No clips found');
  });

  it.each([
    ['a link that also looks like code', 'https://example.com/x;\nlet a;', {}, 'link'],
    ['code', 'let a = 1;\nlet b = 2;', {}, 'code'],
    ['a 201-unit sentence', 'word '.repeat(40) + 'a', {}, 'file-text'],
    ['a 200-unit sentence', 'word '.repeat(40), {}, 'type'],
    ['an image', 'anything', { contentType: 'image' as const }, 'image'],
    ['a file', 'anything', { contentType: 'file' as const }, 'file'],
  ])('the kind tile of %s shows the %s icon', (_name, content, extra, icon) => {
    app.clips = [clipAt(content, 1, extra)];
    render(HistoryView);
    expect(rows()[0].querySelector('.tile svg')!.getAttribute('data-icon')).toBe(icon);
  });
});

describe('rows', () => {
  it('a click pastes with the check-mark flash, then moves the clip first', async () => {
    app.clips = [clipAt('newer', 1), clipAt('older', 2)];
    fake.clips = app.clips.map((c) => ({ ...c }));
    render(HistoryView);
    const older = rows()[1];
    await fireEvent.click(older);
    expect(older.querySelector('.tile')!.classList.contains('flash')).toBe(true);
    expect(older.querySelector('.tile svg')!.getAttribute('data-icon')).toBe('check');
    await settle();
    flushSync();
    expect(fake.callsOf('paste_clip')).toHaveLength(1);
    expect(rowTexts()).toEqual(['older', 'newer']);
    expect(rows()[0].querySelector('.tile')!.classList.contains('flash')).toBe(true);
    await vi.advanceTimersByTimeAsync(600);
    expect(rows()[0].querySelector('.tile')!.classList.contains('flash')).toBe(false);
  });

  it('a failed paste from a click logs, ends the flash and shows the same notice as the keyboard', async () => {
    fake.fail('paste_clip', 'boom');
    app.clips = [clipAt('one', 1)];
    render(HistoryView);
    await fireEvent.click(rows()[0]);
    await settle();
    flushSync();
    expect(rows()[0].querySelector('.tile')!.classList.contains('flash')).toBe(false);
    expect(logs.error).toEqual(['[Vessly] Failed to paste boom']);
    expect(toastMessages()).toEqual(['Failed to paste clip']);
  });

  it('pin and delete buttons act on their clip at once, never paste, and undo when the core refuses', async () => {
    const keep = clipAt('keep', 1);
    const gone = clipAt('gone', 2);
    fake.clips = [{ ...keep }, { ...gone }];
    app.clips = [keep, gone];
    render(HistoryView);
    await fireEvent.click(button(rows()[0], 'Pin'));
    expect(screen.getByText('Pinned')).toBeTruthy();
    expect(button(rows()[0], 'Unpin')).toBeTruthy();
    await settle();
    expect(fake.clips[0].isPinned).toBe(true);
    await fireEvent.click(button(rows()[1], 'Delete'));
    expect(rowTexts()).toEqual(['keep']);
    expect(toastMessages()).toEqual(['Clip deleted']);
    await vi.advanceTimersByTimeAsync(UNDO_MS);
    expect(fake.clips.map((c) => c.content)).toEqual(['keep']);
    expect(fake.callsOf('paste_clip')).toHaveLength(0);

    fake.fail('delete_clip', 'Clip not found: x');
    fake.fail('toggle_pin', 'storage error: x');
    await fireEvent.click(button(rows()[0], 'Unpin'));
    await settle();
    flushSync();
    expect(button(rows()[0], 'Unpin')).toBeTruthy();
    await fireEvent.click(button(rows()[0], 'Delete'));
    expect(rowTexts()).toEqual([]);
    await vi.advanceTimersByTimeAsync(UNDO_MS);
    flushSync();
    expect(rowTexts()).toEqual(['keep']);
    expect(logs.error).toEqual([
      '[Vessly] Failed to toggle pin storage error: x',
      '[Vessly] Failed to delete clip Clip not found: x',
    ]);
    expect(toastMessages().filter((m) => m !== 'Clip deleted')).toEqual(['Failed to pin clip', 'Failed to delete clip']);
  });

  it('a click on a link in the preview opens it and does not paste', async () => {
    app.clips = [clipAt('see [the docs](https://example.com/docs)', 1, { contentSubtype: 'markdown' })];
    render(HistoryView);
    app.hoveredIndex = 0;
    flushSync();
    const link = rows()[0].querySelector('.preview a') as HTMLAnchorElement;
    expect(link.tabIndex).toBe(-1);
    await fireEvent.click(link);
    await settle();
    expect(fake.callsOf('paste_clip')).toHaveLength(0);
    expect(fake.callsOf('opener.open_url').map((c) => c.args.url)).toEqual(['https://example.com/docs']);
  });

  it('the pointer takes the highlight only when it really moves', async () => {
    app.clips = [clipAt('one', 1), clipAt('two', 2), clipAt('three', 3)];
    render(HistoryView);
    const move = (row: HTMLElement, x: number, y: number) =>
      row.dispatchEvent(new MouseEvent('pointermove', { bubbles: true, screenX: x, screenY: y }));
    // The first event only tells where the pointer rests.
    move(rows()[0], 10, 10);
    flushSync();
    expect(app.hoveredIndex).toBe(-1);
    move(rows()[0], 10, 12);
    flushSync();
    expect(app.hoveredIndex).toBe(0);
    // The keyboard moves the highlight; the row that grows under the resting pointer reports the same place.
    app.hoveredIndex = 2;
    move(rows()[1], 10, 12);
    flushSync();
    expect(app.hoveredIndex).toBe(2);
    move(rows()[1], 11, 40);
    flushSync();
    expect(app.hoveredIndex).toBe(1);
  });

  it('is a listbox whose active option follows the highlight, announced from the search field too', () => {
    app.clips = [clipAt('one', 1), clipAt('two', 2)];
    render(HistoryView);
    const list = screen.getByRole('listbox', { name: 'Clipboard history' });
    const field = screen.getByRole('combobox', { name: 'Search clips' });
    expect(list.getAttribute('tabindex')).toBe('0');
    expect(list.hasAttribute('aria-activedescendant')).toBe(false);
    app.hoveredIndex = 1;
    flushSync();
    expect(list.getAttribute('aria-activedescendant')).toBe(options()[1].id);
    expect(field.getAttribute('aria-activedescendant')).toBe(options()[1].id);
    expect(options().map((r) => r.getAttribute('aria-selected'))).toEqual(['false', 'true']);
    expect(options()[1].getAttribute('aria-label')).toBe('two');
    // Rows are no tab stops, nor are their buttons.
    expect(options().every((r) => r.tabIndex === -1)).toBe(true);
    expect([...list.querySelectorAll('button')].every((b) => b.tabIndex === -1)).toBe(true);
  });

  it('a number-key copy flashes the row for 600 ms', async () => {
    const clip = clipAt('flash me', 1);
    app.clips = [clip];
    render(HistoryView);
    app.copiedClipId = clip.id;
    flushSync();
    expect(rows()[0].querySelector('.tile')!.classList.contains('flash')).toBe(true);
    await vi.advanceTimersByTimeAsync(600);
    expect(rows()[0].querySelector('.tile')!.classList.contains('flash')).toBe(false);
  });

  it('the highlighted row shows the whole text and a preview; markdown is rendered without script', () => {
    app.clips = [
      clipAt('# Title\n[x](javascript:alert(1)) <img src=x onerror=alert(1)>', 1, { contentSubtype: 'markdown' }),
    ];
    render(HistoryView);
    app.hoveredIndex = 0;
    flushSync();
    const preview = rows()[0].querySelector('.preview')!;
    expect(preview.querySelector('h1')!.textContent).toBe('Title');
    expect(preview.querySelector('a')!.getAttribute('href')).toBe('#');
    expect(preview.querySelector('img')).toBeNull();
  });
});

describe('loading and big clips', () => {
  it('shows placeholders until the listing answers, never "Copy something to get started" before it', async () => {
    app.listLoaded = false;
    let answer: (clips: unknown[]) => void = () => {};
    fake.override('get_clips', () => new Promise((ok) => (answer = ok)));
    render(HistoryView);
    app.isVisible = true;
    await settle();
    const placeholders = () => document.querySelectorAll('.skeleton').length;
    expect(placeholders()).toBe(6);
    expect(screen.queryByText('Copy something to get started')).toBeNull();
    answer([]);
    await settle();
    expect(placeholders()).toBe(0);
    expect(screen.getByText('Copy something to get started')).toBeTruthy();
  });

  it('a highlighted 1 MiB clip draws a bounded start of its text and says how large it is', async () => {
    const huge = 'word '.repeat((1 << 20) / 5);
    app.clips = [clipAt(huge, 1, { contentSubtype: 'markdown' })];
    render(HistoryView);
    app.hoveredIndex = 0;
    flushSync();
    const row = rows()[0];
    expect(row.querySelector('.title')!.textContent!.length).toBeLessThanOrEqual(2000);
    expect(row.querySelector('.markdown')!.textContent!.length).toBeLessThanOrEqual(2000);
    expect(row.querySelector('.cut')!.textContent).toBe('… the start of 1 MB');
  });
});

describe('clear button', () => {
  it('arms on the first click and disarms itself after 10 seconds', async () => {
    app.clips = [clipAt('a', 1)];
    render(HistoryView);
    const clear = screen.getByRole('button', { name: 'Clear' });
    await fireEvent.click(clear);
    expect(clear.textContent!.trim()).toBe('Clear all?');
    await vi.advanceTimersByTimeAsync(9_999);
    expect(clear.textContent!.trim()).toBe('Clear all?');
    await vi.advanceTimersByTimeAsync(1);
    expect(clear.textContent!.trim()).toBe('Clear');
    expect(fake.callsOf('clear_history')).toHaveLength(0);
    expect(rowTexts()).toEqual(['a']);
  });

  it('clears on the second click within 10 seconds', async () => {
    app.clips = [clipAt('a', 1)];
    app.hoveredIndex = 0;
    render(HistoryView);
    const clear = screen.getByRole('button', { name: 'Clear' });
    await fireEvent.click(clear);
    await vi.advanceTimersByTimeAsync(5_000);
    await fireEvent.click(clear);
    await settle();
    flushSync();
    expect(fake.callsOf('clear_history')).toHaveLength(1);
    expect([app.clips.length, app.hoveredIndex]).toEqual([0, -1]);
    expect(logs.info).toContain('[Vessly] History cleared');
    expect(clear.textContent!.trim()).toBe('Clear');
    await vi.advanceTimersByTimeAsync(10_000);
  });

  it('a failed clear keeps the list and says so', async () => {
    fake.fail('clear_history', 'storage error: readonly database');
    app.clips = [clipAt('a', 1)];
    render(HistoryView);
    const clear = screen.getByRole('button', { name: 'Clear' });
    await fireEvent.click(clear);
    await fireEvent.click(clear);
    await settle();
    expect(rowTexts()).toEqual(['a']);
    expect(logs.error).toEqual(['[Vessly] Failed to clear history storage error: readonly database']);
    expect(toastMessages()).toEqual(['Failed to clear history']);
  });
});

describe('welcome card and navigation', () => {
  it('shows the welcome card on an empty history until "Got it!" stores the dismissal', async () => {
    render(HistoryView);
    expect(screen.getByText('Welcome to Vessly')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Got it!' }));
    expect(screen.queryByText('Welcome to Vessly')).toBeNull();
    expect(localStorage.getItem('vessly.onboardingDismissed')).toBe('1');
  });

  it('names the hotkey in force in the Linux form', () => {
    render(HistoryView);
    const key = () => screen.getByRole('region', { name: 'Welcome' }).querySelector('kbd')!.textContent;
    expect(key()).toBe('Super+Shift+V');
    app.settings = { ...app.settings, hotkey: 'CmdOrCtrl+Alt+K' };
    flushSync();
    expect(key()).toBe('Ctrl+Alt+K');
  });

  it.each([
    ['1', false],
    ['', true],
  ])('with the stored value %j the card shows: %s', (stored, shows) => {
    localStorage.setItem('vessly.onboardingDismissed', stored);
    render(HistoryView);
    expect(screen.queryByText('Welcome to Vessly') !== null).toBe(shows);
  });

  it('is not shown when the view was created with clips', () => {
    app.clips = [clipAt('a', 1)];
    render(HistoryView);
    app.clips = [];
    flushSync();
    expect(screen.getByText('Copy something to get started')).toBeTruthy();
    expect(screen.queryByText('Welcome to Vessly')).toBeNull();
  });

  it('Preferences and About switch the view; the search field has the focus', async () => {
    render(HistoryView);
    expect(document.activeElement).toBe(screen.getByPlaceholderText('Search…'));
    await fireEvent.click(screen.getByRole('button', { name: 'Preferences' }));
    expect(app.currentView).toBe('settings');
    await fireEvent.click(screen.getByRole('button', { name: 'About' }));
    expect(app.currentView).toBe('about');
  });

  it('the search clear button empties the query and refocuses the field', async () => {
    render(HistoryView);
    const field = screen.getByPlaceholderText('Search…') as HTMLInputElement;
    await fireEvent.input(field, { target: { value: 'abc' } });
    expect(app.searchQuery).toBe('abc');
    field.blur();
    await fireEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    expect(app.searchQuery).toBe('');
    expect(document.activeElement).toBe(field);
  });

  it('the footer shows the version once the shell has told it', async () => {
    render(HistoryView);
    await settle();
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByText('v0.9.0-beta.22')).toBeTruthy();
    expect(screen.getByText('↵ paste · Alt+1–9 copy · Alt+P pin · Shift+Del delete · Ctrl+Q quit')).toBeTruthy();
  });
});
