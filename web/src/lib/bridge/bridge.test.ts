import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  commands,
  invoke,
  listen,
  ready,
  registerHotkey,
  resetBridge,
  unregisterHotkey,
  useTransport,
  webkitTransport,
} from './index';
import { FakeBackend } from './fake';

afterEach(() => resetBridge());

describe('bridge over the shell channel', () => {
  it('sends {cmd,args}, parses the JSON answer and turns a rejection into an Error with the core text', async () => {
    const posted: unknown[] = [];
    const win = {
      webkit: {
        messageHandlers: {
          vessly: {
            postMessage: (m: { cmd: string }) => {
              posted.push(m);
              return m.cmd === 'delete_clip'
                ? Promise.reject(new Error('Clip not found: clip_0123456789ab'))
                : Promise.resolve('{"id":"user","theme":"dark"}');
            },
          },
        },
      },
    } as unknown as Window;
    useTransport(webkitTransport(win));
    await expect(invoke('get_settings')).resolves.toEqual({ id: 'user', theme: 'dark' });
    await expect(commands.deleteClip('clip_0123456789ab')).rejects.toThrow('Clip not found: clip_0123456789ab');
    expect(posted).toEqual([
      { cmd: 'get_settings', args: {} },
      { cmd: 'delete_clip', args: { clipId: 'clip_0123456789ab' } },
    ]);
  });

  it('delivers events evaluated through window.__vesslyEvent to every listener until unlistened', () => {
    const win = {} as Window & { __vesslyEvent?: (n: string, j: string) => void };
    useTransport(webkitTransport(win));
    const seen: unknown[] = [];
    const off = listen('clip-not-saved', (p) => seen.push(p));
    win.__vesslyEvent!('clip-not-saved', '{"reason":"failed"}');
    win.__vesslyEvent!('toggle-panel', 'null');
    win.__vesslyEvent!('clip-not-saved', 'not json');
    off();
    win.__vesslyEvent!('clip-not-saved', '{"reason":"secret"}');
    expect(seen).toEqual([{ reason: 'failed' }, null]);
  });
});

describe('fake backend', () => {
  it('holds events back until app.ready, then delivers them in order', async () => {
    const fake = new FakeBackend();
    useTransport(fake.transport());
    const seen: string[] = [];
    listen('toggle-panel', () => seen.push('toggle'));
    listen('clip-saved', () => seen.push('copy'));
    fake.copy('a');
    fake.emit('toggle-panel');
    expect(seen).toEqual([]);
    await ready();
    expect(seen).toEqual(['copy', 'toggle']);
  });

  it('routes presses and releases of a registered accelerator to its handler only', async () => {
    const fake = new FakeBackend();
    useTransport(fake.transport());
    await ready();
    const handler = vi.fn();
    await registerHotkey('Ctrl+Shift+V', handler);
    fake.pressHotkey('Ctrl+Shift+V');
    fake.emit('global-shortcut', { shortcut: 'Alt+X', state: 'Pressed' });
    expect(handler.mock.calls).toEqual([['Pressed'], ['Released']]);
    await unregisterHotkey('Ctrl+Shift+V');
    fake.pressHotkey('Ctrl+Shift+V');
    expect(handler).toHaveBeenCalledTimes(2);
    expect(fake.hotkeys.size).toBe(0);
  });
});
