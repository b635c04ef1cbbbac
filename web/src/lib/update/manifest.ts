// The release manifest on the static file host: which release is on offer and where its package lives.

/** The desktop the page runs on; it decides the manifest's platform key and the package's file type. */
export type TargetOs = 'linux' | 'macos';

/** This build's desktop. The macOS keys stay for manifests shared with that build. */
export const TARGET_OS: TargetOs = 'linux';

export interface UpdateInfo {
  latest: string;
  /** The package's address from the manifest; absent when the manifest names none for this platform. */
  url?: string;
  /** The package's SHA-256 from the manifest (the core verifies the download against it), if named. */
  sha256?: string;
}

/** The member of a version's `files` that holds this platform's package. */
export function platformKey(arch: string, os: TargetOs = TARGET_OS): string {
  if (os === 'macos') return arch === 'x86_64' ? 'macos-intel' : 'macos-arm';
  return arch === 'x86_64' ? 'linux-x86_64' : 'linux-aarch64';
}

function packageExtension(os: TargetOs): string {
  return os === 'macos' ? '.dmg' : '.deb';
}

function trimBase(releaseBase: string): string {
  return releaseBase.replace(/\/+$/, '');
}

/** Where a release's package lives when the manifest gives no address: "v{version}/Vessly_{version}_{arch}.deb". */
export function fallbackUrl(releaseBase: string, latest: string, arch: string, os: TargetOs = TARGET_OS): string {
  return `${trimBase(releaseBase)}/v${latest}/Vessly_${latest}_${arch}${packageExtension(os)}`;
}

/** The manifest's address; "_t" makes every request distinct so no cache on the way answers it. */
export function manifestUrl(releaseBase: string, nowMs: number): string {
  return `${trimBase(releaseBase)}/versions.json?_t=${nowMs}`;
}

/**
 * There is no ordering of versions: any release other than the running one is offered, so a published
 * downgrade (a withdrawn release) reaches users too.
 */
export function isUpdate(latest: string, running: string): boolean {
  return latest !== running;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * Reads the offered release from a parsed manifest. Throws when the manifest has no `latest` text or no
 * `versions` list; a missing entry, file or address only leaves the URL out. A file's `sha256` is kept
 * as written: the core refuses a malformed one rather than download unverified.
 */
export function readManifest(manifest: unknown, key: string): UpdateInfo {
  if (!isObject(manifest)) throw new Error('Manifest is not an object');
  const { latest, versions } = manifest;
  if (typeof latest !== 'string' || latest === '') throw new Error('Manifest has no latest version');
  if (!Array.isArray(versions)) throw new Error('Manifest has no versions');
  const entry = versions.find((v) => isObject(v) && v.version === latest) as Record<string, unknown> | undefined;
  const files = entry?.files;
  const file = isObject(files) ? files[key] : undefined;
  const url = isObject(file) && typeof file.url === 'string' ? file.url : undefined;
  if (url === undefined) return { latest };
  const sha256 = isObject(file) && typeof file.sha256 === 'string' && file.sha256 !== '' ? file.sha256 : undefined;
  return sha256 === undefined ? { latest, url } : { latest, url, sha256 };
}

/** Fetches and reads the manifest, bypassing every cache. Throws "HTTP {status}" on an unsuccessful answer. */
export async function fetchManifest(
  fetchFn: typeof fetch,
  releaseBase: string,
  key: string,
  nowMs: number,
): Promise<UpdateInfo> {
  const response = await fetchFn(manifestUrl(releaseBase, nowMs), { cache: 'no-store' });
  if (response.status < 200 || response.status > 299) throw new Error(`HTTP ${response.status}`);
  return readManifest(JSON.parse(await response.text()), key);
}
