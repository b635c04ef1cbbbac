// Launching Debian's Chromium and opening the built page with the stand-in shell installed.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { inject } from 'vitest';
import type { ClipEntry, Settings } from '../../src/lib/bridge/types';

export type { Page } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const RESULTS_DIR = join(here, '..', '..', 'test-results');

export interface Session {
  browser: Browser;
  close(): Promise<void>;
}

/** One Chromium with a fresh profile; close it in afterAll. */
export async function launch(): Promise<Session> {
  // playwright-core gives each launch a fresh temporary profile (its own --user-data-dir) and removes it on close.
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    browser,
    async close() {
      await browser.close();
    },
  };
}

/** A clip as the core would send it; `minutesAgo` sets its age. */
export interface ClipSeed extends Partial<ClipEntry> {
  content: string;
  minutesAgo?: number;
}

export interface OpenOptions {
  clips?: ClipSeed[];
  settings?: Partial<Settings>;
  colorScheme?: 'light' | 'dark';
  /** Entries for the page's local storage before it starts. */
  storage?: Record<string, string>;
  /** Whether the panel is shown (a "toggle-panel" after start). Default true. */
  show?: boolean;
  composited?: boolean;
  /**
   * What the release host answers for the manifest ("versions.json"); null makes the request fail.
   * Default: a manifest offering the running version, i.e. no update.
   */
  manifest?: unknown;
  /**
   * A script run in the page after the seed clips are in the model, for histories too large to pass as seeds
   * (it sees `window.__fake` and `window.__makeClip`).
   */
  seedScript?: string;
}

export const RUNNING_VERSION = '0.9.0-beta.22';

export interface Opened {
  context: BrowserContext;
  page: Page;
  /** Console lines the page wrote. */
  console: string[];
}

/** Opens the built page at 520×480 with the stand-in shell and the given model, and shows the panel. */
export async function openPanel(session: Session, options: OpenOptions = {}): Promise<Opened> {
  const context = await session.browser.newContext({
    viewport: { width: 520, height: 480 },
    colorScheme: options.colorScheme ?? 'light',
    deviceScaleFactor: 1,
  });
  const page = await context.newPage();
  const lines: string[] = [];
  page.on('console', (m) => lines.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => lines.push(`pageerror: ${e.message}`));
  const manifest = options.manifest === undefined ? { latest: RUNNING_VERSION, versions: [] } : options.manifest;
  await page.route('**/versions.json*', (route) =>
    manifest === null
      ? route.abort('connectionfailed')
      : route.fulfill({
          status: 200,
          contentType: 'application/json',
          headers: { 'Access-Control-Allow-Origin': '*' },
          body: JSON.stringify(manifest),
        }),
  );
  await page.addInitScript({ content: inject('fakeScript') });
  await page.addInitScript(
    (seed) => {
      const fake = window.__fake;
      const now = Date.now();
      fake.clips = seed.clips.map(({ minutesAgo, ...clip }) =>
        window.__makeClip(clip.content, {
          ...clip,
          createdAt: new Date(now - (minutesAgo ?? 0) * 60_000).toISOString().replace('Z', '+00:00'),
        }),
      );
      Object.assign(fake.settings, seed.settings);
      fake.composited = seed.composited;
      for (const [k, v] of Object.entries(seed.storage)) localStorage.setItem(k, v);
    },
    {
      clips: options.clips ?? [],
      settings: options.settings ?? {},
      storage: options.storage ?? {},
      composited: options.composited ?? true,
    },
  );
  if (options.seedScript) await page.addInitScript({ content: options.seedScript });
  await page.goto(inject('baseUrl'));
  await page.waitForFunction(() => window.__fake?.isReady === true);
  if (options.show ?? true) {
    await page.evaluate(() => {
      window.__fake.windowShown = true;
      window.__fake.emit('toggle-panel');
    });
    await settleAnimations(page, '[data-testid="panel"]');
  }
  return { context, page, console: lines };
}

/** Waits until the element's finite animations (such as an entrance) have finished, so screenshots show it at rest. */
export async function settleAnimations(page: Page, selector: string): Promise<void> {
  await page
    .locator(selector)
    .first()
    .evaluate((el) =>
      Promise.all(
        el
          .getAnimations({ subtree: true })
          // Endless ones (a spinner, a pulse) never finish.
          .filter((a) => a.effect?.getTiming().iterations !== Infinity)
          .map((a) => a.finished),
      ),
    );
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(RESULTS_DIR, { recursive: true });
  await page.screenshot({ path: join(RESULTS_DIR, `${name}.png`) });
}
