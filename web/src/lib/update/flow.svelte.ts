// The update flow of one history view: learn the running version, restore a saved offer, check the
// release manifest, download the offered package with progress and open it. Each history view creates
// its own flow and destroys it with itself; answers that arrive afterwards are dropped.
import { appConfig, appVersion, commands, listen, openUrl, osArch, type AppConfig } from '../bridge';
import { log } from '../log';
import { fallbackUrl, fetchManifest, isUpdate, platformKey, TARGET_OS, type TargetOs, type UpdateInfo } from './manifest';
import {
  clearSavedUpdate,
  pageStorage,
  readLastCheck,
  readSavedUpdate,
  writeLastCheck,
  writeSavedUpdate,
} from './saved';

/** How long "Failed" stays on the control. */
export const FAILURE_FLASH_MS = 3000;

/**
 * A view asks the release host by itself at most this often; the check button always asks. Each ask
 * tells the host that someone opened the panel, so once a day is enough to learn of a release.
 */
export const CHECK_INTERVAL_MS = 24 * 60 * 60 * 1000;

export interface UpdateDeps {
  fetch: typeof fetch;
  storage: () => Storage | null;
  now: () => number;
  /** Opens an address in a new browser window: the fallback when the shell refuses to open something. */
  openWindow: (url: string) => void;
  os: TargetOs;
}

const defaultDeps = (): UpdateDeps => ({
  fetch: (input, init) => fetch(input, init),
  storage: pageStorage,
  now: () => Date.now(),
  openWindow: (url) => {
    window.open(url, '_blank', 'noopener,noreferrer');
  },
  os: TARGET_OS,
});

interface Environment {
  arch: string;
  config: AppConfig;
}

export class UpdateFlow {
  /** The running version; empty until the shell has answered. */
  version = $state('');
  updateAvailable = $state(false);
  checking = $state(false);
  checkDone = $state(false);
  failed = $state(false);
  updateInfo = $state.raw<UpdateInfo | null>(null);
  confirming = $state(false);
  downloading = $state(false);
  /** Whole percent of the running download, or null. */
  progress = $state<number | null>(null);
  downloaded = $state(false);
  downloadedPath = $state('');

  #deps: UpdateDeps;
  #gone = false;
  #versionPending = false;
  #environment: Environment | null = null;
  #failTimer: ReturnType<typeof setTimeout> | null = null;
  #unlistenProgress: (() => void) | null = null;

  constructor(deps: Partial<UpdateDeps> = {}) {
    this.#deps = { ...defaultDeps(), ...deps };
  }

  /**
   * Called at each update pass of the history view. Until the version is known it asks the shell for
   * it; the first answer restores the saved offer and starts a check when the last one is a day old (or
   * there was none). A failed request is asked again at the next pass.
   */
  poke(): void {
    if (this.#gone || this.version !== '' || this.#versionPending) return;
    this.#versionPending = true;
    appVersion().then(
      (version) => {
        this.#versionPending = false;
        if (this.#gone || this.version !== '' || typeof version !== 'string' || version === '') return;
        this.version = version;
        this.#restore();
        if (this.#checkDue()) void this.check();
        else this.checkDone = true;
      },
      (error: unknown) => {
        this.#versionPending = false;
        log.warn('Failed to get the application version', error);
      },
    );
  }

  /** The history view is gone: drop late answers and stop the timer and the progress subscription. */
  destroy(): void {
    this.#gone = true;
    if (this.#failTimer !== null) clearTimeout(this.#failTimer);
    this.#failTimer = null;
    this.#stopProgress();
  }

  /** The check button: ask to download an offered update, or look for one. */
  activate(): void {
    if (this.updateAvailable) this.confirming = true;
    else void this.check();
  }

  cancelConfirm(): void {
    this.confirming = false;
  }

  async check(): Promise<void> {
    if (this.checking || this.version === '' || this.#gone) return;
    this.checking = true;
    this.failed = false;
    writeLastCheck(this.#deps.storage(), this.#deps.now());
    try {
      const env = await this.#env();
      const info = await fetchManifest(
        this.#deps.fetch,
        env.config.releaseBase,
        platformKey(env.arch, this.#deps.os),
        this.#deps.now(),
      );
      if (this.#gone) return;
      this.updateAvailable = isUpdate(info.latest, this.version);
      this.checking = false;
      this.checkDone = true;
      this.updateInfo = info;
      if (this.updateAvailable) writeSavedUpdate(this.#deps.storage(), info);
      else clearSavedUpdate(this.#deps.storage());
    } catch (error) {
      if (this.#gone) return;
      log.error('Update check failed', error);
      this.updateAvailable = false;
      this.checking = false;
      this.checkDone = true;
      this.#flashFailure();
    }
  }

  /** "Yes" on the question: download the offered package, then open it. */
  async download(): Promise<void> {
    const info = this.updateInfo;
    if (!info || this.downloading) return;
    this.confirming = false;
    this.downloading = true;
    this.progress = 0;
    this.downloaded = false;
    this.downloadedPath = '';
    this.#stopProgress();
    this.#unlistenProgress = listen('download-progress', (payload) => {
      const percent = payload?.percent;
      if (this.#gone || typeof percent !== 'number' || !Number.isFinite(percent)) return;
      this.progress = Math.round(percent);
    });

    let url = info.url ?? '';
    let path: string;
    try {
      if (url === '') {
        const env = await this.#env();
        url = fallbackUrl(env.config.releaseBase, info.latest, env.arch, this.#deps.os);
      }
      path = await commands.downloadUpdate(url, info.sha256);
    } catch (error) {
      if (this.#gone) return;
      log.error('Download failed:', error);
      this.downloading = false;
      this.progress = null;
      this.#stopProgress();
      this.#flashFailure();
      return;
    }
    if (this.#gone) return;
    this.progress = 100;
    this.downloadedPath = path;
    this.downloaded = true;
    this.downloading = false;
    this.updateAvailable = false;
    this.checkDone = false;
    this.confirming = false;
    this.updateInfo = null;
    clearSavedUpdate(this.#deps.storage());
    this.#stopProgress();
    await this.#openOr(path, url);
  }

  /** "Open": hand the downloaded package to the system's default application, then forget the offer. */
  async open(): Promise<void> {
    const path = this.downloadedPath;
    if (path === '') return;
    this.downloaded = false;
    this.downloadedPath = '';
    this.updateAvailable = false;
    this.checkDone = false;
    this.confirming = false;
    this.updateInfo = null;
    clearSavedUpdate(this.#deps.storage());
    let website = '';
    try {
      website = (await this.#env()).config.website;
    } catch {
      // Without the build settings there is no page to fall back to; the open below still runs.
    }
    await this.#openOr(path, website);
  }

  /** No check yet, or the last one is a day old (or in the future: the clock was set back). */
  #checkDue(): boolean {
    const last = readLastCheck(this.#deps.storage());
    const now = this.#deps.now();
    return last === null || last > now || now - last >= CHECK_INTERVAL_MS;
  }

  #restore(): void {
    const saved = readSavedUpdate(this.#deps.storage());
    if (!saved) return;
    this.updateAvailable = true;
    this.updateInfo = saved;
  }

  async #env(): Promise<Environment> {
    if (!this.#environment) {
      const [arch, config] = await Promise.all([osArch(), appConfig()]);
      if (typeof arch !== 'string' || arch === '') throw new Error('Unknown architecture');
      if (!config || typeof config.releaseBase !== 'string') throw new Error('Missing release settings');
      this.#environment = { arch, config };
    }
    return this.#environment;
  }

  async #openOr(target: string, fallback: string): Promise<void> {
    try {
      await openUrl(target);
    } catch (error) {
      log.warn('Could not open the downloaded package', error);
      if (fallback) this.#deps.openWindow(fallback);
    }
  }

  #flashFailure(): void {
    this.failed = true;
    if (this.#failTimer !== null) clearTimeout(this.#failTimer);
    this.#failTimer = setTimeout(() => {
      this.#failTimer = null;
      this.failed = false;
    }, FAILURE_FLASH_MS);
  }

  #stopProgress(): void {
    this.#unlistenProgress?.();
    this.#unlistenProgress = null;
  }
}
