import { describe, expect, it, vi } from 'vitest';
import { fallbackUrl, fetchManifest, isUpdate, platformKey, readManifest, type TargetOs } from './manifest';

describe('platform key and fallback address', () => {
  it.each<[TargetOs, string, string, string]>([
    ['linux', 'x86_64', 'linux-x86_64', 'https://h/vessly-releases/v1.2.0/Vessly_1.2.0_x86_64.deb'],
    ['linux', 'aarch64', 'linux-aarch64', 'https://h/vessly-releases/v1.2.0/Vessly_1.2.0_aarch64.deb'],
    ['macos', 'x86_64', 'macos-intel', 'https://h/vessly-releases/v1.2.0/Vessly_1.2.0_x86_64.dmg'],
    ['macos', 'aarch64', 'macos-arm', 'https://h/vessly-releases/v1.2.0/Vessly_1.2.0_aarch64.dmg'],
  ])('%s on %s reads %s and falls back to %s', (os, arch, key, url) => {
    expect(platformKey(arch, os)).toBe(key);
    expect(fallbackUrl('https://h/vessly-releases/', '1.2.0', arch, os)).toBe(url);
  });

  it('compares versions as text, so any other release is an update', () => {
    expect(isUpdate('0.9.0-beta.22', '0.9.0-beta.22')).toBe(false);
    expect(isUpdate('0.8.0', '0.9.0-beta.22')).toBe(true);
    expect(isUpdate('1.0.0', '0.9.0-beta.22')).toBe(true);
  });
});

describe('readManifest', () => {
  const files = { 'linux-x86_64': { url: 'https://h/a.deb' }, 'macos-arm': { url: 'https://h/a.dmg' } };
  it.each<[string, unknown, object]>([
    ['takes the url of the latest entry', { latest: '1.0', versions: [{ version: '1.0', files }] }, { latest: '1.0', url: 'https://h/a.deb' }],
    ['uses the first entry of that version', { latest: '1.0', versions: [{ version: '0.9', files }, { version: '1.0', files: { 'linux-x86_64': { url: 'first' } } }, { version: '1.0', files }] }, { latest: '1.0', url: 'first' }],
    ['leaves the url out without an entry', { latest: '1.0', versions: [{ version: '0.9', files }] }, { latest: '1.0' }],
    ['leaves the url out without this platform', { latest: '1.0', versions: [{ version: '1.0', files: { 'macos-arm': { url: 'x' } } }] }, { latest: '1.0' }],
    ['leaves the url out when it is not text', { latest: '1.0', versions: [{ version: '1.0', files: { 'linux-x86_64': { url: 3 } } }] }, { latest: '1.0' }],
    ['ignores fields it does not read', { latest: '1.0', notes: 'x', versions: [{ version: '1.0', date: 'y', files }] }, { latest: '1.0', url: 'https://h/a.deb' }],
    ['takes the file\'s SHA-256 as written', { latest: '1.0', versions: [{ version: '1.0', files: { 'linux-x86_64': { url: 'u', sha256: 'AB12' } } }] }, { latest: '1.0', url: 'u', sha256: 'AB12' }],
    ['leaves out a SHA-256 that is not text or empty', { latest: '1.0', versions: [{ version: '1.0', files: { 'linux-x86_64': { url: 'u', sha256: 5 }, 'linux-aarch64': { url: 'v', sha256: '' } } }] }, { latest: '1.0', url: 'u' }],
  ])('%s', (_name, manifest, expected) => {
    expect(readManifest(manifest, 'linux-x86_64')).toEqual(expected);
  });

  it.each<[string, unknown]>([
    ['not an object', [1, 2]],
    ['no versions', { latest: '1.0' }],
    ['versions not a list', { latest: '1.0', versions: {} }],
    ['no latest', { versions: [] }],
    ['empty latest', { latest: '', versions: [] }],
  ])('rejects a manifest with %s', (_name, manifest) => {
    expect(() => readManifest(manifest, 'linux-x86_64')).toThrow();
  });
});

describe('fetchManifest', () => {
  const answer = (status: number, body: string) =>
    vi.fn(async (..._args: Parameters<typeof fetch>) => ({ status, text: async () => body }) as Response);

  it('asks for versions.json with "_t" and without any cache', async () => {
    const fetchFn = answer(200, '{"latest":"1.0","versions":[]}');
    await expect(fetchManifest(fetchFn, 'http://127.0.0.1:9/r', 'linux-x86_64', 1700000000123)).resolves.toEqual({
      latest: '1.0',
    });
    expect(fetchFn).toHaveBeenCalledWith('http://127.0.0.1:9/r/versions.json?_t=1700000000123', { cache: 'no-store' });
  });

  it.each([
    [404, '', 'HTTP 404'],
    [500, '{"latest":"1.0","versions":[]}', 'HTTP 500'],
    [200, '<html>', /JSON/],
  ])('status %i with %j fails with %s', async (status, body, message) => {
    await expect(fetchManifest(answer(status, body), 'http://h', 'k', 0)).rejects.toThrow(message);
  });
});
