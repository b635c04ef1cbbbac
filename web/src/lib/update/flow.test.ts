import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetBridge, useTransport } from '../bridge';
import { FakeBackend } from '../bridge/fake';
import { CHECK_INTERVAL_MS, UpdateFlow, type UpdateDeps } from './flow.svelte';
import { UPDATE_CHECKED_KEY, UPDATE_STATE_KEY } from './saved';

const BASE = 'http://127.0.0.1:9/vessly-releases';

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every pending answer and continuation run. */
async function settle(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

function manifest(latest: string, files: Record<string, { url: string; sha256?: string }> = {}): string {
  return JSON.stringify({ latest, versions: [{ version: latest, files }] });
}

let backend: FakeBackend;
let body: string;
let status: number;
let fetchFn: ReturnType<typeof vi.fn>;
let opened: string[];
let errors: ReturnType<typeof vi.spyOn>;
let nowMs: number;

function newFlow(extra: Partial<UpdateDeps> = {}): UpdateFlow {
  return new UpdateFlow({
    fetch: fetchFn as unknown as typeof fetch,
    storage: () => localStorage,
    now: () => nowMs,
    openWindow: (url) => opened.push(url),
    os: 'linux',
    ...extra,
  });
}

/** A flow that has learnt the version and finished its first check. */
async function checkedFlow(): Promise<UpdateFlow> {
  const flow = newFlow();
  flow.poke();
  await settle();
  return flow;
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  backend = new FakeBackend();
  backend.isReady = true;
  backend.config = { ...backend.config, releaseBase: BASE };
  useTransport(backend.transport());
  body = manifest('0.9.0-beta.22');
  status = 200;
  fetchFn = vi.fn(async () => ({ status, text: async () => body }) as Response);
  opened = [];
  nowMs = 1234;
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  errors.mockRestore();
  resetBridge();
});

describe('version and check', () => {
  it('learns the version, then checks the manifest for this platform with "_t"', async () => {
    backend.arch = 'aarch64';
    body = manifest('1.0.0', { 'linux-aarch64': { url: 'https://h/arm.deb' }, 'linux-x86_64': { url: 'x' } });
    const flow = await checkedFlow();
    expect(flow.version).toBe('0.9.0-beta.22');
    expect(fetchFn).toHaveBeenCalledWith(`${BASE}/versions.json?_t=1234`, { cache: 'no-store' });
    expect(flow.updateAvailable).toBe(true);
    expect(flow.checkDone).toBe(true);
    expect(flow.updateInfo).toEqual({ latest: '1.0.0', url: 'https://h/arm.deb' });
    expect(JSON.parse(localStorage.getItem(UPDATE_STATE_KEY)!)).toEqual({
      updateAvailable: true,
      latest: '1.0.0',
      url: 'https://h/arm.deb',
    });
    expect(localStorage.getItem(UPDATE_STATE_KEY)).toBe(
      '{"updateAvailable":true,"latest":"1.0.0","url":"https://h/arm.deb"}',
    );
  });

  it('offers an older release too, and saves it without a url when the platform has no file', async () => {
    body = manifest('0.8.0', { 'macos-arm': { url: 'https://h/a.dmg' } });
    const flow = await checkedFlow();
    expect(flow.updateAvailable).toBe(true);
    expect(localStorage.getItem(UPDATE_STATE_KEY)).toBe('{"updateAvailable":true,"latest":"0.8.0"}');
  });

  it('removes a saved offer when the manifest offers the running version', async () => {
    localStorage.setItem(UPDATE_STATE_KEY, '{"updateAvailable":true,"latest":"1.0.0"}');
    const flow = await checkedFlow();
    expect(flow.updateAvailable).toBe(false);
    expect(flow.checkDone).toBe(true);
    expect(localStorage.getItem(UPDATE_STATE_KEY)).toBeNull();
  });

  it('shows a saved offer as soon as the version is known; a failing check hides it for this view', async () => {
    localStorage.setItem(UPDATE_STATE_KEY, '{"updateAvailable":true,"latest":"1.0.0","url":"https://h/u.deb"}');
    const answer = deferred<Response>();
    fetchFn.mockImplementation(() => answer.promise);
    const flow = newFlow();
    flow.poke();
    await settle();
    expect(flow.updateAvailable).toBe(true);
    expect(flow.updateInfo).toEqual({ latest: '1.0.0', url: 'https://h/u.deb' });
    expect(flow.checking).toBe(true);
    expect(flow.checkDone).toBe(false);

    answer.reject(new TypeError('Failed to fetch'));
    await settle();
    expect(flow.updateAvailable).toBe(false);
    expect(flow.failed).toBe(true);
    expect(flow.checkDone).toBe(true);
    expect(errors).toHaveBeenCalledWith('[Vessly] Update check failed', expect.any(TypeError));
    // The saved offer stays for the next view.
    expect(localStorage.getItem(UPDATE_STATE_KEY)).not.toBeNull();
    await vi.advanceTimersByTimeAsync(2999);
    expect(flow.failed).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(flow.failed).toBe(false);
  });

  it.each([
    ['a status outside 200-299', 503, '{}', 'HTTP 503'],
    ['a body that is not JSON', 200, 'not json', 'JSON'],
    ['a manifest without versions', 200, '{"latest":"1.0.0"}', 'versions'],
  ])('fails the check on %s', async (_name, code, text, message) => {
    status = code;
    body = text;
    const flow = await checkedFlow();
    expect(flow.failed).toBe(true);
    expect(flow.updateAvailable).toBe(false);
    expect(errors.mock.calls[0][0]).toBe('[Vessly] Update check failed');
    expect(String(errors.mock.calls[0][1])).toContain(message);
  });

  it.each([
    ['no value', null],
    ['bad JSON', '{'],
    ['no offer', '{"updateAvailable":false,"latest":"1.0.0"}'],
    ['an empty latest', '{"updateAvailable":true,"latest":""}'],
  ])('ignores a saved state with %s', async (_name, saved) => {
    if (saved !== null) localStorage.setItem(UPDATE_STATE_KEY, saved);
    fetchFn.mockImplementation(() => new Promise(() => {}));
    const flow = newFlow();
    flow.poke();
    await settle();
    expect(flow.updateAvailable).toBe(false);
    expect(flow.updateInfo).toBeNull();
  });

  it('checks and offers without any local storage', async () => {
    body = manifest('1.0.0');
    const flow = newFlow({ storage: () => null });
    flow.poke();
    await settle();
    expect(flow.updateAvailable).toBe(true);
    expect(flow.failed).toBe(false);
  });

  it('runs one check at a time and none before the version is known', async () => {
    const answer = deferred<Response>();
    fetchFn.mockImplementation(() => answer.promise);
    const flow = newFlow();
    await flow.check();
    expect(fetchFn).not.toHaveBeenCalled();
    flow.poke();
    flow.poke();
    await settle();
    void flow.check();
    flow.activate();
    await settle();
    expect(fetchFn).toHaveBeenCalledTimes(1);
    expect(backend.callsOf('app.version')).toHaveLength(1);
  });

  it('asks for the version again at the next pass after a failure', async () => {
    backend.fail('app.version', 'no version');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const flow = newFlow();
    flow.poke();
    await settle();
    expect(flow.version).toBe('');
    expect(fetchFn).not.toHaveBeenCalled();
    backend.fail('app.version', null);
    flow.poke();
    await settle();
    expect(flow.version).toBe('0.9.0-beta.22');
    expect(fetchFn).toHaveBeenCalledTimes(1);
    warn.mockRestore();
  });
});

describe('at most one check a day', () => {
  const HOUR = 60 * 60 * 1000;

  it('remembers the last check across views; the button still asks at once', async () => {
    body = manifest('1.0.0', { 'linux-x86_64': { url: 'https://h/u.deb' } });
    await checkedFlow();
    expect(fetchFn).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem(UPDATE_CHECKED_KEY)).toBe('1234');

    // A later view within the day shows the saved offer without asking the host.
    nowMs += 23 * HOUR;
    const later = await checkedFlow();
    expect(fetchFn).toHaveBeenCalledTimes(1);
    expect(later.checkDone).toBe(true);
    expect(later.checking).toBe(false);
    expect(later.updateAvailable).toBe(true);
    expect(later.updateInfo).toEqual({ latest: '1.0.0', url: 'https://h/u.deb' });

    // Without an offer the button reads "Check" and asks when pressed.
    body = manifest('0.9.0-beta.22');
    localStorage.removeItem(UPDATE_STATE_KEY);
    const quiet = await checkedFlow();
    expect(quiet.checkDone).toBe(true);
    expect(quiet.updateAvailable).toBe(false);
    expect(fetchFn).toHaveBeenCalledTimes(1);
    quiet.activate();
    await settle();
    expect(fetchFn).toHaveBeenCalledTimes(2);
    expect(localStorage.getItem(UPDATE_CHECKED_KEY)).toBe(String(nowMs));

    // A day after that check, the next view asks again.
    nowMs += CHECK_INTERVAL_MS;
    await checkedFlow();
    expect(fetchFn).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['a failed check counts as one', () => (status = 503), () => {}, 1],
    ['a clock set back checks again', () => {}, () => (nowMs -= HOUR), 2],
    ['an unreadable time checks again', () => {}, () => localStorage.setItem(UPDATE_CHECKED_KEY, 'yesterday'), 2],
  ])('%s', async (_name, before, between, fetches) => {
    before();
    await checkedFlow();
    between();
    await checkedFlow();
    expect(fetchFn).toHaveBeenCalledTimes(fetches);
  });
});

describe('download and open', () => {
  async function offered(files: Record<string, { url: string; sha256?: string }> = {}): Promise<UpdateFlow> {
    body = manifest('1.2.0', files);
    // Each offer comes from a fresh check.
    localStorage.removeItem(UPDATE_CHECKED_KEY);
    const flow = await checkedFlow();
    flow.activate();
    expect(flow.confirming).toBe(true);
    return flow;
  }

  it('downloads the manifest url with progress, then opens the saved file', async () => {
    const flow = await offered({ 'linux-x86_64': { url: 'https://h/Vessly_1.2.0_x86_64.deb' } });
    // The shell opens exactly the file its download saved.
    backend.override('opener.open_url', () => null);
    const answer = deferred<string>();
    backend.override('download_update', () => answer.promise);
    void flow.download();
    expect(flow.confirming).toBe(false);
    expect(flow.downloading).toBe(true);
    expect(flow.progress).toBe(0);
    await settle();
    expect(backend.callsOf('download_update')[0].args).toEqual({ url: 'https://h/Vessly_1.2.0_x86_64.deb' });

    for (const [percent, shown] of [
      [12.4, 12],
      [49.5, 50],
      [99.99, 100],
    ]) {
      backend.emit('download-progress', { percent });
      expect(flow.progress).toBe(shown);
    }

    answer.resolve('/home/u/Downloads/Vessly_1.2.0_x86_64.deb');
    await settle();
    expect(flow.downloaded).toBe(true);
    expect(flow.downloading).toBe(false);
    expect(flow.downloadedPath).toBe('/home/u/Downloads/Vessly_1.2.0_x86_64.deb');
    expect(flow.updateAvailable).toBe(false);
    expect(flow.checkDone).toBe(false);
    expect(flow.updateInfo).toBeNull();
    expect(localStorage.getItem(UPDATE_STATE_KEY)).toBeNull();
    expect(backend.callsOf('opener.open_url').map((c) => c.args.url)).toEqual([
      '/home/u/Downloads/Vessly_1.2.0_x86_64.deb',
    ]);
    // The subscription has ended: later events change nothing.
    backend.emit('download-progress', { percent: 3 });
    expect(flow.progress).toBe(100);
  });

  it('passes the manifest\'s SHA-256 to the core, also for an offer saved by an earlier view', async () => {
    const hash = 'ab'.repeat(32);
    const flow = await offered({ 'linux-x86_64': { url: 'https://h/p.deb', sha256: hash } });
    expect(localStorage.getItem(UPDATE_STATE_KEY)).toBe(
      `{"updateAvailable":true,"latest":"1.2.0","url":"https://h/p.deb","sha256":"${hash}"}`,
    );
    backend.fail('download_update', 'Download failed: the file does not match its SHA-256 checksum');
    await flow.download();
    expect(backend.callsOf('download_update')[0].args).toEqual({ url: 'https://h/p.deb', sha256: hash });
    expect(flow.failed).toBe(true);

    nowMs += 60 * 1000;
    const next = await checkedFlow();
    expect(fetchFn).toHaveBeenCalledTimes(1);
    next.activate();
    backend.override('download_update', () => '/home/u/Downloads/p.deb');
    await next.download();
    expect(backend.callsOf('download_update')[1].args).toEqual({ url: 'https://h/p.deb', sha256: hash });
  });

  it('fetches the fallback package when the manifest names none, and opens its address when the file is refused', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const flow = await offered();
    await flow.download();
    expect(backend.callsOf('download_update')[0].args.url).toBe(`${BASE}/v1.2.0/Vessly_1.2.0_x86_64.deb`);
    // The fake opener refuses local paths as the shell does for files it did not save itself.
    expect(opened).toEqual([`${BASE}/v1.2.0/Vessly_1.2.0_x86_64.deb`]);
    expect(flow.downloaded).toBe(true);
    warn.mockRestore();
  });

  it('shows a failed download for 3 seconds and keeps the offer', async () => {
    const flow = await offered();
    backend.fail('download_update', 'Server returned HTTP 404 Not Found');
    await flow.download();
    expect(errors).toHaveBeenCalledWith('[Vessly] Download failed:', expect.objectContaining({ message: 'Server returned HTTP 404 Not Found' }));
    expect(flow.downloading).toBe(false);
    expect(flow.progress).toBeNull();
    expect(flow.failed).toBe(true);
    expect(flow.updateAvailable).toBe(true);
    expect(flow.updateInfo).toEqual({ latest: '1.2.0' });
    expect(localStorage.getItem(UPDATE_STATE_KEY)).not.toBeNull();
    backend.emit('download-progress', { percent: 40 });
    expect(flow.progress).toBeNull();
    await vi.advanceTimersByTimeAsync(3000);
    expect(flow.failed).toBe(false);
  });

  it('drops the result of a download that ends after the view is gone', async () => {
    const flow = await offered();
    const answer = deferred<string>();
    backend.override('download_update', () => answer.promise);
    void flow.download();
    await settle();
    flow.destroy();
    backend.emit('download-progress', { percent: 70 });
    answer.resolve('/home/u/Downloads/x.deb');
    await settle();
    expect(flow.progress).toBe(0);
    expect(flow.downloaded).toBe(false);
    expect(backend.callsOf('opener.open_url')).toHaveLength(0);
    expect(localStorage.getItem(UPDATE_STATE_KEY)).toBe('{"updateAvailable":true,"latest":"1.2.0"}');
  });

  it('"Open" opens the file again, falls back to the web site, and forgets the offer', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const flow = await offered({ 'linux-x86_64': { url: 'https://h/p.deb' } });
    backend.override('download_update', () => '/home/u/Downloads/p.deb');
    await flow.download();
    backend.override('opener.open_url', () => null);
    await flow.open();
    expect(backend.callsOf('opener.open_url').map((c) => c.args.url)).toEqual([
      '/home/u/Downloads/p.deb',
      '/home/u/Downloads/p.deb',
    ]);
    expect(opened).toEqual(['https://h/p.deb']);
    expect(flow.downloaded).toBe(false);
    expect(flow.downloadedPath).toBe('');
    expect(flow.checkDone).toBe(false);

    // With nothing downloaded, "Open" does nothing.
    await flow.open();
    expect(backend.callsOf('opener.open_url')).toHaveLength(2);

    const second = await offered();
    backend.override('download_update', () => '/home/u/Downloads/q.deb');
    backend.override('opener.open_url', null);
    await second.download();
    opened = [];
    await second.open();
    expect(opened).toEqual([backend.config.website]);
    warn.mockRestore();
  });

  it('"No" closes the question and "Update" asks again', async () => {
    const flow = await offered();
    flow.cancelConfirm();
    expect(flow.confirming).toBe(false);
    flow.activate();
    expect(flow.confirming).toBe(true);
    expect(fetchFn).toHaveBeenCalledTimes(1);
  });
});
