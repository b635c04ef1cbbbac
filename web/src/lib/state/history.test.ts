// Searching the whole history and paging through it: what the page asks the core, and what it shows.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBackend } from '../bridge/fake';
import { makeClip } from '../bridge/fake';
import type { ClipEntry, SearchAnswer } from '../bridge/types';
import { clipAt, freshHarness, settle } from '../testing/harness';
import { copyClip, deleteClip, togglePin, undoDelete } from './actions.svelte';
import { app, PAGE_SIZE, SEARCH_DEBOUNCE_MS } from './app.svelte';
import { mergeResults } from './clips';

let fake: FakeBackend;
let logs: ReturnType<typeof freshHarness>['logs'];
beforeEach(() => {
  vi.useFakeTimers();
  ({ fake, logs } = freshHarness());
});

const texts = (clips: readonly ClipEntry[]) => clips.map((c) => c.content);
const searches = () => fake.callsOf('search_clips').map((c) => c.args.query);

/** Lets a test answer each search_clips call when it chooses. */
function heldSearches() {
  const held: { query: string; answer: (value: SearchAnswer) => void }[] = [];
  fake.override('search_clips', (args) => new Promise((answer) => held.push({ query: String(args.query), answer })));
  return held;
}

async function type(query: string): Promise<void> {
  app.searchQuery = query;
  await settle();
}

describe('merging the loaded matches with the core answer', () => {
  const a = clipAt('alpha one', 1);
  const b = clipAt('alpha two', 2);
  const pinned = clipAt('alpha pinned', 9, { isPinned: true });
  const old = clipAt('alpha old', 900);
  const older = clipAt('alpha older', 901);

  it.each([
    ['no answer yet: the loaded matches, pinned first, newest first', [b, a, pinned], null, ['alpha pinned', 'alpha one', 'alpha two'], 3],
    ["the core's order first, then loaded matches it did not name", [a, b], { clips: [old, b], total: 2 }, ['alpha old', 'alpha two', 'alpha one'], 3],
    ['each clip once, pinned first even from the core', [a], { clips: [a, old, pinned, a], total: 3 }, ['alpha pinned', 'alpha one', 'alpha old'], 3],
    ['the total counts the whole history', [a], { clips: [old, older], total: 4000 }, ['alpha old', 'alpha older', 'alpha one'], 4001],
    ['an older core that cannot count', [a], { clips: [old], total: null }, ['alpha old', 'alpha one'], 2],
  ])('%s', (_name, local, core, expected, total) => {
    const merged = mergeResults(local, core);
    expect(texts(merged.clips)).toEqual(expected);
    expect(merged.total).toBe(total);
  });

  it('a loaded clip stands in for the core copy (the page pinned it since), and the rows are capped', () => {
    const merged = mergeResults([{ ...a, isPinned: true }], { clips: [old, a], total: 2 });
    expect(merged.clips.map((c) => [c.content, c.isPinned])).toEqual([
      ['alpha one', true],
      ['alpha old', false],
    ]);
    const many = Array.from({ length: 500 }, (_, i) => clipAt(`alpha ${i}`, i));
    expect(mergeResults([], { clips: many, total: 500 }, 300).clips).toHaveLength(300);
  });
});

describe('whole-history search', () => {
  beforeEach(async () => {
    fake.clips = [
      ...Array.from({ length: 300 }, (_, i) => makeClip(`recent note ${i}`, { createdAt: new Date(Date.UTC(2026, 1, 1, 0, 0, i)).toISOString() })),
      makeClip('the zebra crossing from long ago', { createdAt: '2020-01-01T00:00:00.000+00:00' }),
    ];
    app.isVisible = true;
    await settle();
    expect(app.clips).toHaveLength(PAGE_SIZE);
  });

  it('asks the core once the keys pause, only for two characters or more, and shows what it found', async () => {
    for (const ch of ['z', 'ze', 'zeb', 'zebr']) {
      await type(ch);
      await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS - 1);
    }
    expect(searches()).toEqual([]);
    // Nothing loaded matches yet and the core has not answered: pending, not "nothing found".
    expect(app.searchPending).toBe(true);
    expect(app.displayClips).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(searches()).toEqual(['zebr']);
    expect(app.searchPending).toBe(false);
    expect(texts(app.displayClips)).toEqual(['the zebra crossing from long ago']);
    expect(app.resultTotal).toBe(1);
    expect(app.hoveredIndex).toBe(0);

    await type('z');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS * 2);
    expect(searches()).toEqual(['zebr']);
    expect(app.searchPending).toBe(false);
  });

  it('sends one search at a time and drops an answer for a query no longer in the field', async () => {
    const held = heldSearches();
    await type('ze');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    await type('zeb');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    await type('zebr');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    // The first is still out: the later queries wait for it instead of queueing behind it.
    expect(held.map((h) => h.query)).toEqual(['ze']);
    held[0].answer({ clips: [makeClip('stale zebra answer')], total: 1 });
    await settle();
    expect(texts(app.displayClips)).not.toContain('stale zebra answer');
    // Only the query in the field now is sent next.
    expect(held.map((h) => h.query)).toEqual(['ze', 'zebr']);
    held[1].answer({ clips: [makeClip('zebra today')], total: 7 });
    await settle();
    expect(texts(app.displayClips)).toEqual(['zebra today']);
    expect(app.resultTotal).toBe(7);
  });

  it('typing on narrows the last answer in place until the core answers again', async () => {
    await type('zebra');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    await settle();
    heldSearches();
    await type('zebra cross');
    expect(texts(app.displayClips)).toEqual(['the zebra crossing from long ago']);
    await type('zebra crossx');
    expect(app.displayClips).toEqual([]);
  });

  it('falls back to the listing search of an older core, and to the loaded clips when the search fails', async () => {
    fake.fail('search_clips', 'Command search_clips not found');
    await type('zebra');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    await settle();
    expect(fake.callsOf('get_clips').at(-1)!.args).toEqual({ search: 'zebra', limit: 300 });
    expect(texts(app.displayClips)).toEqual(['the zebra crossing from long ago']);

    fake.fail('search_clips', 'storage error: disk I/O error');
    await type('recent note 1');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    await settle();
    expect(app.searchPending).toBe(false);
    // The loaded matches of "recent note 1…" among the newest 200 (notes 100 to 299).
    expect(app.displayClips).toHaveLength(100);
    expect(logs.error).toEqual(['[Vessly] Failed to search the history storage error: disk I/O error']);
  });

  it('a clip found only by the search can be pinned, deleted and copied, which puts it first', async () => {
    await type('zebra');
    await vi.advanceTimersByTimeAsync(SEARCH_DEBOUNCE_MS);
    await settle();
    const found = app.displayClips[0];
    await togglePin(found.id);
    expect(app.displayClips[0].isPinned).toBe(true);
    await togglePin(found.id);
    deleteClip(found.id);
    expect(app.displayClips).toEqual([]);
    expect(undoDelete()).toBe(true);
    expect(texts(app.displayClips)).toEqual([found.content]);
    await copyClip(found.id);
    app.searchQuery = '';
    expect(app.displayClips[0].content).toBe('the zebra crossing from long ago');
    expect(fake.callsOf('toggle_pin')).toHaveLength(2);
  });
});

describe('paging', () => {
  const seed = (count: number, pinned = 0) => {
    fake.clips = Array.from({ length: count }, (_, i) =>
      makeClip(`clip ${i}`, { isPinned: i < pinned, createdAt: new Date(Date.UTC(2026, 0, 1, 0, 0, 0, i)).toISOString() }),
    );
  };

  it('loads the history page by page to its end, each clip once, also with clips added meanwhile', async () => {
    seed(450, 2);
    app.isVisible = true;
    await settle();
    expect(app.clips).toHaveLength(PAGE_SIZE + 2);
    fake.copy('added while scrolling');
    const first = app.loadMore();
    // A second request while one is out does nothing.
    void app.loadMore();
    await first;
    await settle();
    await app.loadMore();
    expect(app.listEnd).toBe(true);
    await app.loadMore();
    expect(fake.callsOf('get_clips')).toHaveLength(3);
    const ids = app.clips.map((c) => c.id);
    expect(new Set(ids).size).toBe(450);
    expect(texts(app.displayClips).slice(0, 3)).toEqual(['clip 1', 'clip 0', 'clip 449']);
    expect(app.displayClips.at(-1)!.content).toBe('clip 2');
  });

  it('drops a page that arrives after the panel reopened, and ends at a core that ignores the position', async () => {
    seed(300);
    app.isVisible = true;
    await settle();
    let release: () => void = () => {};
    fake.override('get_clips', (args) => {
      const answer = fake.list(200, (args.before as never) ?? null);
      return new Promise((ok) => (release = () => ok(answer)));
    });
    const late = app.loadMore();
    fake.override('get_clips', null);
    app.isVisible = false;
    app.isVisible = true;
    await settle();
    release();
    await late;
    expect(app.clips).toHaveLength(PAGE_SIZE);
    expect(app.loadingMore).toBe(false);

    // An older core answers the first page again: nothing new, so that was the end.
    fake.override('get_clips', () => fake.list(200, null));
    await app.loadMore();
    expect(app.listEnd).toBe(true);
    expect(app.clips).toHaveLength(PAGE_SIZE);
  });
});
