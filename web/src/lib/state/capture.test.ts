import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeBackend } from '../bridge/fake';
import { toastState } from '../components/toast.svelte';
import { clipAt, freshHarness, settle, toastMessages } from '../testing/harness';
import { deleteClip, UNDO_MS } from './actions.svelte';
import { app } from './app.svelte';
import { formatMegabytes } from './capture';
import { startPage, type Page } from './page.svelte';

let fake: FakeBackend;
let logs: ReturnType<typeof freshHarness>['logs'];
let page: Page;

beforeEach(async () => {
  vi.useFakeTimers();
  ({ fake, logs } = freshHarness());
  page = startPage();
  await settle();
});
afterEach(() => page.stop());

const listed = () => app.clips.map((c) => c.content);

describe('copies stored by the native capture', () => {
  it('go first in the list, a copy saved again moves up, and the page never reads the clipboard', async () => {
    fake.clips = [clipAt('older', 5), clipAt('old', 3)];
    app.isVisible = true;
    await settle();
    fake.copy('new text', 'Firefox');
    fake.copy('older');
    expect(listed()).toEqual(['older', 'new text', 'old']);
    expect(app.clips[1].sourceApp).toBe('Firefox');
    expect(fake.calls.map((c) => c.cmd)).not.toContain('clipboard.read_text');
    expect(fake.calls.map((c) => c.cmd)).not.toContain('save_clip');
  });

  it('a copy of a clip deleted a moment ago keeps it: the waiting deletion is dropped', async () => {
    fake.clips = [clipAt('again', 1)];
    app.isVisible = true;
    await settle();
    deleteClip(app.clips[0].id);
    fake.copy('again');
    await vi.advanceTimersByTimeAsync(UNDO_MS);
    expect(fake.callsOf('delete_clip')).toEqual([]);
    expect(listed()).toEqual(['again']);
  });

  it('ignores a clip-saved event without a clip', () => {
    fake.emit('clip-saved', { clip: null });
    fake.emit('clip-saved', null);
    expect(app.clips).toEqual([]);
  });
});

describe('copies kept out', () => {
  it.each([
    ['too-large', { reason: 'too-large', byteSize: 20e6, limit: 10485760, token: null }, 'Not saved: larger than 10 MB'],
    ['too-large, limit from the settings', { reason: 'too-large', byteSize: 3e6, limit: null, token: null }, 'Not saved: larger than 10 MB'],
    ['secret', { reason: 'secret', byteSize: 40, limit: null, token: 't1' }, 'Not saved: looks like a secret'],
    ['failed', { reason: 'failed', byteSize: 4, limit: null, token: null }, 'Failed to save clip'],
    ['unknown reason', { reason: 'later', byteSize: null, limit: null, token: null }, null],
  ])('%s shows %j', (_name, payload, notice) => {
    fake.emit('clip-not-saved', payload);
    expect(toastMessages()).toEqual(notice === null ? [] : [notice]);
    expect(app.clips).toEqual([]);
  });

  it.each([
    [10485760, '10 MB'],
    [1572864, '1.5 MB'],
    [1048576 * 100, '100 MB'],
  ])('%i bytes read as %s', (bytes, text) => {
    expect(formatMegabytes(bytes)).toBe(text);
  });

  it('a secret is saved once with "Save anyway", through the token the core gave', async () => {
    fake.copy('ghp_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 'XTerm', { secret: true });
    expect(fake.clips).toEqual([]);
    const action = toastState.toasts[0].action!;
    expect(action.label).toBe('Save anyway');
    action.run();
    await settle();
    expect(fake.callsOf('save_kept_clip').map((c) => c.args.token)).toEqual(['kept_1']);
    expect(listed()).toEqual(['ghp_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa']);
    expect(app.clips[0].sourceApp).toBe('XTerm');
  });

  it('"Save anyway" after a newer copy tells that the copy is gone', async () => {
    fake.copy('secret one', null, { secret: true });
    const action = toastState.toasts[0].action!;
    fake.copy('a later copy');
    action.run();
    await settle();
    expect(toastMessages()).toContain('Nothing to save: the copy is gone');
    expect(logs.error).toEqual(['[Vessly] Failed to save kept clip Nothing to save: the copy is gone']);
    expect(listed()).toEqual(['a later copy']);
  });

  it('the fake drops what the native capture drops: ignored applications and the same text again', () => {
    fake.copy('from the vault', 'keepassxc');
    fake.copy('twice');
    fake.copy('twice');
    expect(fake.clips.map((c) => c.content)).toEqual(['twice']);
    expect(listed()).toEqual(['twice']);
  });
});
