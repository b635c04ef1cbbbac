// The fake backend must answer as the core does (order, paging, search, previews, clearing), or page
// tests could pass on behaviour the real program lacks.
import { describe, expect, it } from 'vitest';
import { FakeBackend, makeClip, PREVIEW_CHARS } from './fake';
import type { ClipEntry, SearchAnswer } from './types';

const at = (minute: number) => `2026-01-01T10:${String(minute).padStart(2, '0')}:00.000+00:00`;

async function ask<T>(fake: FakeBackend, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return JSON.parse(await fake.handle({ cmd, args })) as T;
}

const texts = (clips: ClipEntry[]) => clips.map((c) => c.content);

describe('fake backend listing', () => {
  it('lists by last use (time, then id), pinned clips on the first page only, pages after a position', async () => {
    const fake = new FakeBackend();
    fake.clips = [
      makeClip('old', { createdAt: at(1) }),
      makeClip('pinned old', { createdAt: at(0), isPinned: true }),
      makeClip('tie a', { createdAt: at(5), id: 'clip_a' }),
      makeClip('tie b', { createdAt: at(5), id: 'clip_b' }),
      makeClip('new', { createdAt: at(9) }),
      makeClip('pinned new', { createdAt: at(8), isPinned: true }),
    ];
    const first = await ask<ClipEntry[]>(fake, 'get_clips', { limit: 2 });
    expect(texts(first)).toEqual(['pinned new', 'pinned old', 'new', 'tie b']);
    const last = first.at(-1)!;
    // A clip added meanwhile goes first; it never shifts the next page.
    fake.copy('newest');
    const second = await ask<ClipEntry[]>(fake, 'get_clips', { limit: 2, before: { createdAt: last.createdAt, id: last.id } });
    expect(texts(second)).toEqual(['tie a', 'old']);
    const end = second.at(-1)!;
    expect(await ask(fake, 'get_clips', { limit: 2, before: { createdAt: end.createdAt, id: end.id } })).toEqual([]);
  });

  it('a clip copied, pasted or saved again is first on the next first page', async () => {
    for (const use of ['copy_clip', 'paste_clip', 'save again'] as const) {
      const fake = new FakeBackend();
      fake.clips = Array.from({ length: 5 }, (_, i) => makeClip(`clip ${i}`, { createdAt: at(i) }));
      const oldest = fake.clips[0];
      if (use === 'save again') fake.copy(oldest.content);
      else await ask(fake, use, { clipId: oldest.id });
      const page = await ask<ClipEntry[]>(fake, 'get_clips', { limit: 2 });
      expect(page[0].id, use).toBe(oldest.id);
    }
  });

  it('answers previews of long texts, cut between characters, and the whole text on request', async () => {
    const fake = new FakeBackend();
    // An astral character straddles the cut: the preview keeps whole characters only.
    const long = 'a'.repeat(PREVIEW_CHARS - 1) + '😀' + 'tail';
    fake.clips = [makeClip(long), makeClip('short')];
    const listed = await ask<ClipEntry[]>(fake, 'get_clips');
    const preview = listed.find((c) => c.id === fake.clips[0].id)!;
    expect([...preview.content]).toHaveLength(PREVIEW_CHARS);
    expect(preview.content.endsWith('😀')).toBe(true);
    expect(preview).toMatchObject({ truncated: true, byteSize: new TextEncoder().encode(long).length });
    expect(listed.find((c) => c.content === 'short')!.truncated).toBe(false);
    expect(await ask(fake, 'get_clip_content', { clipId: preview.id })).toBe(long);
  });

  it('clears every clip, pinned ones too, and counts what is left', async () => {
    const fake = new FakeBackend();
    fake.clips = [makeClip('a', { isPinned: true }), makeClip('b'), makeClip('c')];
    expect(await ask(fake, 'count_clips')).toEqual({ total: 3, pinned: 1 });
    await ask(fake, 'clear_history');
    expect(await ask(fake, 'count_clips')).toEqual({ total: 0, pinned: 0 });
  });
});

describe('fake backend search', () => {
  const history = () => {
    const fake = new FakeBackend();
    fake.clips = [
      makeClip('deploy the harbour build', { createdAt: at(1) }),
      makeClip('Harbour Road 12', { createdAt: at(2), isPinned: true }),
      makeClip('the build of harbours', { createdAt: at(3) }),
      makeClip('rebuild harbour', { createdAt: at(4) }),
      makeClip('unrelated', { createdAt: at(5), sourceApp: 'Harbourmaster' }),
      makeClip('Café crème', { createdAt: at(6) }),
      makeClip('ÉCOLE café', { createdAt: at(7) }),
    ];
    return fake;
  };

  it.each([
    // query, clips in answer order, total
    ['harbour build', ['deploy the harbour build', 'the build of harbours'], 2],
    ['harb', ['Harbour Road 12', 'rebuild harbour', 'the build of harbours', 'deploy the harbour build', 'unrelated'], 5],
    ['uild', [], 0],
    ['CAFE', ['ÉCOLE café', 'Café crème'], 2],
    // Only ASCII letters fold when the query is compared as typed: "école" is a word match only.
    ['école', ['ÉCOLE café'], 1],
    ['café c', ['Café crème', 'ÉCOLE café'], 2],
    ['build" *', ['the build of harbours', 'deploy the harbour build'], 2],
    ['   ', [], 0],
  ])('%j finds words and word prefixes: pinned, then the query as typed, then the rest, by last use', async (query, expected, total) => {
    const answer = await ask<SearchAnswer>(history(), 'search_clips', { query });
    expect(texts(answer.clips)).toEqual(expected);
    expect(answer.total).toBe(total);
  });

  it('answers at most `limit` clips but counts them all; get_clips with a search answers the clips', async () => {
    const fake = history();
    const answer = await ask<SearchAnswer>(fake, 'search_clips', { query: 'harbour', limit: 2 });
    expect(answer.clips).toHaveLength(2);
    expect(answer.total).toBe(5);
    expect(texts(await ask<ClipEntry[]>(fake, 'get_clips', { search: 'harbour', limit: 2 }))).toEqual(texts(answer.clips));
  });
});
