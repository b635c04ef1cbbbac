import { beforeEach, describe, expect, it, vi } from 'vitest';
import { clipAt, freshHarness, settle, toastMessages } from '../testing/harness';
import { app, loadSettings } from './app.svelte';
import { defaultSettings } from '../bridge/types';
import type { FakeBackend } from '../bridge/fake';

let fake: FakeBackend;
let logs: ReturnType<typeof freshHarness>['logs'];
beforeEach(() => {
  ({ fake, logs } = freshHarness());
});

const ids = (list: { content: string }[]) => list.map((c) => c.content);

describe('derived lists', () => {
  it('filter by content or source app ignoring case, untrimmed query, keeping the held order', () => {
    app.clips = [
      clipAt('Hello World', 1),
      clipAt('other', 2, { sourceApp: 'WORLDpad' }),
      clipAt('none', 3),
      clipAt('ÉCOLE', 4),
    ];
    app.searchQuery = 'world';
    expect(ids(app.displayClips)).toEqual(['Hello World', 'other']);
    app.searchQuery = ' world';
    expect(ids(app.displayClips)).toEqual(['Hello World']);
    app.searchQuery = 'école';
    expect(ids(app.displayClips)).toEqual(['ÉCOLE']);
    app.searchQuery = '';
    expect(app.displayClips).toHaveLength(4);
  });

  it('put pinned clips first, each group newest first, equal instants in held order', () => {
    const t = Date.parse('2026-01-01T10:00:00Z');
    app.clips = [
      clipAt('old', 60, {}, t),
      clipAt('pinned-old', 50, { isPinned: true }, t),
      clipAt('new', 1, {}, t),
      clipAt('same-a', 5, {}, t),
      clipAt('same-b', 5, {}, t),
      clipAt('pinned-new', 2, { isPinned: true }, t),
    ];
    // Offsets written as +00:00 parse the same as Z.
    app.clips = app.clips.map((c) => ({ ...c, createdAt: c.createdAt.replace('Z', '+00:00') }));
    expect(ids(app.pinnedClips)).toEqual(['pinned-new', 'pinned-old']);
    expect(ids(app.unpinnedClips)).toEqual(['new', 'same-a', 'same-b', 'old']);
    expect(ids(app.displayClips)).toEqual(['pinned-new', 'pinned-old', 'new', 'same-a', 'same-b', 'old']);
  });
});

describe('list operations', () => {
  it('upsertClip drops entries with the same id or hash and puts the clip first', () => {
    const a = clipAt('a', 3);
    const b = clipAt('b', 2);
    const sameHash = { ...clipAt('c', 1), contentHash: a.contentHash, id: 'clip_other' };
    app.clips = [b, a];
    app.upsertClip(sameHash);
    expect(app.clips.map((c) => c.id)).toEqual(['clip_other', b.id]);
    app.upsertClip({ ...b, content: 'b2' });
    expect(app.clips.map((c) => c.content)).toEqual(['b2', 'c']);
  });

  it('removeClip and togglePinLocal act on the id only', () => {
    const a = clipAt('a', 1);
    const b = clipAt('b', 2);
    app.clips = [a, b];
    app.togglePinLocal(b.id);
    expect(app.clips.map((c) => c.isPinned)).toEqual([false, true]);
    app.removeClip(a.id);
    app.removeClip('clip_missing');
    expect(app.clips.map((c) => c.id)).toEqual([b.id]);
  });

  it('bumpClip moves a clip to the front with a fresh UTC time, and leaves the first or a missing one alone', () => {
    vi.useFakeTimers({ now: Date.parse('2026-03-04T05:06:07.089Z') });
    const a = clipAt('a', 1);
    const b = clipAt('b', 2);
    app.clips = [a, b];
    const before = app.clips;
    app.bumpClip(a.id);
    app.bumpClip('clip_missing');
    expect(app.clips).toBe(before);
    app.bumpClip(b.id);
    expect(app.clips.map((c) => c.id)).toEqual([b.id, a.id]);
    expect(app.clips[0].createdAt).toBe('2026-03-04T05:06:07.089Z');
  });
});

describe('visibility and loading', () => {
  it('showing clears search and highlight and loads the history; hiding clears them too', async () => {
    fake.clips = [clipAt('x', 1)];
    app.searchQuery = 'q';
    app.hoveredIndex = 2;
    app.scrollTop = 120;
    app.isVisible = true;
    expect([app.searchQuery, app.hoveredIndex]).toEqual(['', -1]);
    await settle();
    expect(ids(app.clips)).toEqual(['x']);
    expect(fake.callsOf('get_clips')).toEqual([{ cmd: 'get_clips', args: { limit: 200 } }]);
    app.searchQuery = 'again';
    app.isVisible = false;
    expect(app.searchQuery).toBe('');
    expect(app.scrollTop).toBe(120);
  });

  it('a failed history load empties the list and shows one notice', async () => {
    app.clips = [clipAt('stale', 1)];
    fake.fail('get_clips', 'storage error: disk I/O error');
    app.isVisible = true;
    await settle();
    expect(app.clips).toEqual([]);
    expect(toastMessages()).toEqual(['Failed to load clipboard history']);
    expect(logs.error).toEqual(['[Vessly] Failed to load clips storage error: disk I/O error']);
  });

  it('settings take the answer, or keep the defaults with a notice when the load fails', async () => {
    fake.settings = { ...fake.settings, theme: 'dark' };
    await loadSettings();
    expect(app.settings.theme).toBe('dark');
    expect(logs.info).toContain('[Vessly] Settings loaded');

    app.reset();
    fake.fail('get_settings', 'Failed to deserialize settings: missing field `theme`');
    await loadSettings();
    expect(app.settings).toEqual(defaultSettings());
    expect(toastMessages()).toEqual(['Failed to load settings']);
    expect(logs.error[0]).toMatch(/^\[Vessly\] Failed to load settings/);
  });
});
