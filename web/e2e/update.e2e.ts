// The update control end to end: a release host on 127.0.0.1 serves the manifest and the package; the page
// fetches the manifest from it and the stand-in core streams the package from it, reporting progress.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launch, openPanel, RUNNING_VERSION, screenshot, type Page, type Session } from './support/browser';

const PACKAGE_SIZE = 1_000_000;
const CHUNKS = 10;

/** The release host: its manifest can be changed between requests, and the package is sent slowly. */
class ReleaseHost {
  manifest: unknown = { latest: RUNNING_VERSION, versions: [] };
  manifestStatus = 200;
  requests: string[] = [];
  /** Each chunk of the package waits for this many milliseconds. */
  chunkDelayMs = 120;
  private server: Server | null = null;
  base = '';

  async start(): Promise<void> {
    this.server = createServer((req, res) => void this.handle(req, res));
    await new Promise<void>((ok) => this.server!.listen(0, '127.0.0.1', ok));
    const { port } = this.server.address() as AddressInfo;
    this.base = `http://127.0.0.1:${port}/vessly-releases`;
  }

  async stop(): Promise<void> {
    this.server?.closeAllConnections();
    await new Promise<void>((ok) => (this.server ? this.server.close(() => ok()) : ok()));
  }

  private async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const url = req.url ?? '/';
    this.requests.push(url);
    const cors = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Expose-Headers': 'Content-Length',
      'Cache-Control': 'no-store',
    };
    if (url.startsWith('/vessly-releases/versions.json')) {
      res.writeHead(this.manifestStatus, { ...cors, 'Content-Type': 'application/json' });
      res.end(JSON.stringify(this.manifest));
      return;
    }
    if (url === '/vessly-releases/v1.2.0/Vessly_1.2.0_x86_64.deb') {
      res.writeHead(200, { ...cors, 'Content-Type': 'application/vnd.debian.binary-package', 'Content-Length': PACKAGE_SIZE });
      const chunk = Buffer.alloc(PACKAGE_SIZE / CHUNKS, 0x2a);
      for (let i = 0; i < CHUNKS && !res.destroyed; i++) {
        await new Promise((ok) => setTimeout(ok, this.chunkDelayMs));
        res.write(chunk);
      }
      res.end();
      return;
    }
    res.writeHead(404, cors).end();
  }
}

let session: Session;
const host = new ReleaseHost();

beforeAll(async () => {
  session = await launch();
  await host.start();
});
afterAll(async () => {
  await session?.close();
  await host.stop();
});
afterEach(() => {
  host.manifest = { latest: RUNNING_VERSION, versions: [] };
  host.manifestStatus = 200;
  host.requests = [];
});

/** The release base the page is given: an https address (the only kind the panel's policy lets it fetch). */
const PUBLIC_BASE = 'https://releases.test/vessly-releases';

/** The same address on the local release host. */
function onHost(url: string): string {
  if (!url.startsWith(PUBLIC_BASE)) throw new Error(`Not a release address: ${url}`);
  return host.base + url.slice(PUBLIC_BASE.length);
}

/**
 * Opens the panel with the release base on the local host. The page's manifest requests are carried to
 * that host unchanged. The stand-in core's `download_update` streams the package from it in Node, as the
 * core does natively, emitting "download-progress" after every piece; `opener.open_url` accepts exactly
 * the path that download answered, as the shell does.
 */
async function openWithHost(colorScheme: 'light' | 'dark' = 'light'): Promise<Awaited<ReturnType<typeof openPanel>>> {
  const opened = await openPanel(session, { show: false, colorScheme });
  const { page } = opened;
  await page.unroute('**/versions.json*');
  await page.route(`${PUBLIC_BASE}/**`, async (route) => {
    const response = await route.fetch({ url: onHost(route.request().url()) });
    await route.fulfill({ response });
  });
  await page.exposeFunction('__downloadFromHost', async (url: string) => {
    const response = await fetch(onHost(url), { cache: 'no-store' });
    if (!response.ok || !response.body) throw new Error(`Server returned HTTP ${response.status}`);
    const total = Number(response.headers.get('Content-Length') ?? 0);
    let written = 0;
    for await (const piece of response.body as unknown as AsyncIterable<Uint8Array>) {
      written += piece.byteLength;
      if (total > 0) {
        await page.evaluate((percent) => window.__fake.emit('download-progress', { percent }), (written / total) * 100);
      }
    }
    return `/home/user/Downloads/${url.split('/').pop()}`;
  });
  await page.evaluate((base) => {
    const fake = window.__fake;
    const download = (window as unknown as { __downloadFromHost: (url: string) => Promise<string> }).__downloadFromHost;
    fake.config = { ...fake.config, releaseBase: base };
    let saved = '';
    fake.override('download_update', async (args) => {
      saved = await download(String(args.url));
      return saved;
    });
    fake.override('opener.open_url', (args) => {
      if (args.url !== saved) throw new Error(`Not allowed to open ${String(args.url)}`);
      return null;
    });
  }, PUBLIC_BASE);
  await page.evaluate(() => {
    window.__fake.windowShown = true;
    window.__fake.emit('toggle-panel');
  });
  await page.waitForSelector('[data-testid="panel"]');
  return opened;
}

const control = (page: Page) => page.locator('.update-slot');

async function openerCalls(page: Page): Promise<unknown[]> {
  return page.evaluate(() => window.__fake.callsOf('opener.open_url').map((c) => c.args.url));
}

describe('update control', () => {
  it('goes from "Check" to "Update", through the download progress, to "Open"', async () => {
    const { page, context, console: lines } = await openWithHost();
    const button = control(page).getByRole('button');
    await expect.poll(() => button.textContent()).toContain('Check');
    await expect.poll(() => button.isEnabled()).toBe(true);
    expect(host.requests.filter((r) => /^\/vessly-releases\/versions\.json\?_t=\d+$/.test(r))).toHaveLength(1);
    await screenshot(page, 'update-check');

    host.manifest = { latest: '1.2.0', versions: [{ version: '1.2.0', files: {} }] };
    await button.click();
    await expect.poll(() => button.textContent()).toContain('Update');
    await screenshot(page, 'update-offered');

    await button.click();
    await expect.poll(() => control(page).textContent()).toContain('Download 1.2.0?');
    await screenshot(page, 'update-confirm');
    await control(page).getByRole('button', { name: 'Yes' }).click();

    const bar = control(page).getByRole('progressbar');
    await expect.poll(async () => Number((await bar.getAttribute('aria-valuenow')) ?? 0)).toBeGreaterThan(0);
    await screenshot(page, 'update-progress');

    const open = control(page).getByRole('button', { name: 'Open' });
    await open.waitFor({ timeout: 30_000 });
    await screenshot(page, 'update-downloaded');
    // The package came from the fallback address, and the saved file was handed to the opener at once.
    expect(host.requests).toContain('/vessly-releases/v1.2.0/Vessly_1.2.0_x86_64.deb');
    expect(await openerCalls(page)).toEqual(['/home/user/Downloads/Vessly_1.2.0_x86_64.deb']);

    await open.click();
    await expect.poll(() => openerCalls(page)).toHaveLength(2);
    await expect.poll(() => button.textContent()).toContain('Check');
    expect(await button.isDisabled()).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem('vessly.updateState'))).toBeNull();
    expect(lines.filter((l) => l.startsWith('error') || l.startsWith('pageerror'))).toEqual([]);
    await context.close();
  });

  it('shows "Failed" in dark when the host answers 500, then "Check" again', async () => {
    host.manifestStatus = 500;
    const { page, context } = await openWithHost('dark');
    const button = control(page).getByRole('button');
    await expect.poll(() => button.textContent()).toContain('Failed');
    expect(host.requests.some((r) => r.startsWith('/vessly-releases/versions.json?_t='))).toBe(true);
    await screenshot(page, 'update-failed-dark');
    await expect.poll(() => button.textContent(), { timeout: 10_000 }).toContain('Check');
    await context.close();
  });
});
