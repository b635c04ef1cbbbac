import { beforeEach, describe, expect, it } from 'vitest';
import type { FakeBackend } from '../bridge/fake';
import { freshHarness, settle } from '../testing/harness';
import { app } from './app.svelte';
import { onClipboardChanged, relayFlags } from './relay';

let fake: FakeBackend;
let logs: ReturnType<typeof freshHarness>['logs'];
beforeEach(() => {
  ({ fake, logs } = freshHarness());
});

async function copy(text: string | null, sourceApp: string | null = null): Promise<void> {
  fake.clipboardText = text;
  await onClipboardChanged({ sourceApp });
  await settle();
}

const saved = () => fake.callsOf('save_clip').map((c) => c.args);

describe('clipboard relay', () => {
  it('keeps the very first copy after start', async () => {
    await copy('first thing copied', 'Firefox');
    expect(saved()).toEqual([{ content: 'first thing copied', contentType: 'text', sourceApp: 'Firefox' }]);
    expect(app.clips.map((c) => c.content)).toEqual(['first thing copied']);
    expect(logs.info.at(-1)).toMatch(/^\[Vessly\] Clip saved from Firefox: clip_[0-9a-f]{12} \(18 chars\)$/);
  });

  it('compares with the last text only: A, A, B, A saves three times', async () => {
    for (const text of ['A', 'A', 'B', 'A']) await copy(text);
    expect(saved().map((a) => a.content)).toEqual(['A', 'B', 'A']);
    expect(logs.info.at(-1)).toMatch(/^\[Vessly\] Clip saved: clip_\w+ \(1 chars\)$/);
  });

  it.each([
    ['no text (an image)', null],
    ['empty text', ''],
  ])('saves nothing for %s', async (_name, text) => {
    await copy(text);
    expect(saved()).toEqual([]);
  });

  it('each event consumes at most one flag, in order first, clear, copy', async () => {
    relayFlags.skipFirstClipboardEvent = true;
    app.skipNextClipboardChange = true;
    relayFlags.skipNextCopyEvent = true;
    await copy('one');
    expect([relayFlags.skipFirstClipboardEvent, app.skipNextClipboardChange, relayFlags.skipNextCopyEvent]).toEqual([
      false,
      true,
      true,
    ]);
    await copy('two');
    expect(app.skipNextClipboardChange).toBe(false);
    await copy('three');
    expect(relayFlags.skipNextCopyEvent).toBe(false);
    expect(saved()).toEqual([]);
    await copy('four');
    expect(saved().map((a) => a.content)).toEqual(['four']);
  });

  it('does not read or save copies from ignored applications, ignoring letter case', async () => {
    app.settings = { ...app.settings, ignoredApps: ['1Password', 'KeePassXC'] };
    await copy('hunter2', 'keepassxc');
    await copy('s3cret', '1PASSWORD');
    expect(fake.callsOf('clipboard.read_text')).toEqual([]);
    expect(saved()).toEqual([]);
    expect(logs.debug).toEqual(['[Vessly] Clip ignored from keepassxc', '[Vessly] Clip ignored from 1PASSWORD']);
    expect(logs.debug.join()).not.toContain('hunter2');
    await copy('hunter2', 'XTerm');
    expect(saved().map((a) => a.content)).toEqual(['hunter2']);
  });

  it('a failed save is a transient warning and the text still counts as handled', async () => {
    fake.fail('save_clip', 'storage error: database is locked');
    await copy('X');
    expect(logs.warn).toEqual(['[Vessly] Failed to read clipboard (transient) storage error: database is locked']);
    fake.fail('save_clip', null);
    await copy('X');
    expect(saved()).toHaveLength(1);
    expect(app.clips).toEqual([]);
  });

  it('a failed clipboard read is a transient warning', async () => {
    fake.fail('clipboard.read_text', 'No clipboard');
    await copy('Y');
    expect(logs.warn).toHaveLength(1);
    expect(saved()).toEqual([]);
  });
});
