// Speed figures of a long history and of huge clips, printed (and saved under test-results/), never asserted.
// The stand-in shell runs in the page's own thread, so its search and listing time is counted in: the real
// core answers from another process.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, it } from 'vitest';
import { launch, openPanel, RESULTS_DIR, type Session } from './support/browser';

let session: Session;
beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

function summary(values: number[]) {
  const sorted = [...values].sort((a, b) => a - b);
  const pick = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { n: values.length, median: +pick(0.5).toFixed(2), p95: +pick(0.95).toFixed(2), max: +sorted.at(-1)!.toFixed(2) };
}

const figures: Record<string, unknown> = {};

/** 5,000 clips; the oldest eight each hold one word found nowhere else. */
const HISTORY = `
  (() => {
    const fake = window.__fake;
    const now = Date.now();
    for (let i = 0; i < 5000; i++) {
      const content = i >= 4992 ? 'archived zephyr' + (i - 4992) + ' entry' : 'Note ' + i + ': agenda item ' + i + ' for the weekly meeting';
      const createdAt = new Date(now - (i + 1) * 60000).toISOString().replace('Z', '+00:00');
      fake.clips.push(window.__makeClip(content, { createdAt }));
    }
  })();
`;

const HUGE = `
  (() => {
    const line = 'Lorem ipsum dolor sit amet, **consectetur** adipiscing elit [link](https://x.test).\\n';
    const big = line.repeat(Math.ceil((1 << 20) / line.length)).slice(0, 1 << 20);
    const now = Date.now();
    for (let i = 0; i < 20; i++) {
      const createdAt = new Date(now - (i + 1) * 60000).toISOString().replace('Z', '+00:00');
      window.__fake.clips.push(window.__makeClip(i + ' ' + big, { createdAt, contentSubtype: i % 2 ? 'markdown' : null }));
    }
  })();
`;

describe('speed of a long history and huge clips (figures only)', () => {
  it('a search of 5,000 clips: key to the next painted frame, and to the core results drawn', async () => {
    const { page, context } = await openPanel(session, { seedScript: HISTORY });
    await page.locator('.clip-row').first().waitFor();
    const samples = await page.evaluate(async () => {
      const input = document.querySelector<HTMLInputElement>('input[data-search-field]')!;
      const frame = () => new Promise<number>((ok) => requestAnimationFrame(() => setTimeout(() => ok(performance.now()), 0)));
      const set = (value: string) => {
        input.value = value;
        input.dispatchEvent(new InputEvent('input', { bubbles: true }));
      };
      const out: { painted: number; found: number }[] = [];
      for (let k = 0; k < 8; k++) {
        set('');
        await new Promise((ok) => setTimeout(ok, 200));
        await frame();
        const word = `zephyr${k}`;
        const found = new Promise<number>((ok) => {
          const check = () => document.querySelector('[data-clip-index="0"]')?.textContent?.includes(word);
          const observer = new MutationObserver(() => {
            if (check()) {
              observer.disconnect();
              // Drawn: the frame after the row is in the document.
              requestAnimationFrame(() => setTimeout(() => ok(performance.now()), 0));
            }
          });
          observer.observe(document.body, { childList: true, subtree: true, characterData: true });
        });
        const nextFrame = frame();
        const t0 = performance.now();
        set(word);
        const t1 = await nextFrame;
        const t2 = await found;
        out.push({ painted: t1 - t0, found: t2 - t0 });
      }
      return out;
    });
    figures.search5000 = {
      keyToNextPaintedFrameMs: summary(samples.map((s) => s.painted)),
      keyToCoreResultsDrawnMs: summary(samples.map((s) => s.found)),
    };
    console.log('search, 5,000 clips:', JSON.stringify(figures.search5000));
    await context.close();
  }, 120_000);

  it('twenty 1 MiB clips: panel open to first rows, and a highlight move', async () => {
    const { page, context } = await openPanel(session, { seedScript: HUGE, show: false });
    const open: { firstRows: number; firstPaint: number }[] = [];
    for (let i = 0; i < 8; i++) {
      const sample = await page.evaluate(async () => {
        const t0 = performance.now();
        const first = new Promise<number>((ok) => {
          const observer = new MutationObserver(() => {
            if (document.querySelector('[data-clip-index="0"]')) {
              observer.disconnect();
              ok(performance.now());
            }
          });
          observer.observe(document.body, { childList: true, subtree: true });
        });
        const painted = new Promise<number>((ok) => requestAnimationFrame(() => setTimeout(() => ok(performance.now()), 0)));
        window.__fake.emit('toggle-panel');
        const tFirst = await first;
        // The rows arrive with the listing's answer, after the panel's first frame: wait for the frame that draws them.
        await painted;
        const tPaint = await new Promise<number>((ok) => requestAnimationFrame(() => setTimeout(() => ok(performance.now()), 0)));
        return { firstRows: tFirst - t0, firstPaint: tPaint - t0 };
      });
      open.push(sample);
      await page.evaluate(() => window.__fake.emit('toggle-panel'));
      await page.locator('[data-testid="panel"]').waitFor({ state: 'detached' });
    }
    await page.evaluate(() => window.__fake.emit('toggle-panel'));
    await page.locator('[data-clip-index="19"]').waitFor({ state: 'attached' });
    const moves = await page.evaluate(async () => {
      const frame = () => new Promise<number>((ok) => requestAnimationFrame(() => setTimeout(() => ok(performance.now()), 0)));
      const work: number[] = [];
      const painted: number[] = [];
      await frame();
      for (let i = 0; i < 19; i++) {
        const next = frame();
        const t0 = performance.now();
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
        // Let the page's reactive updates run, then force style and layout as the next paint would.
        for (let j = 0; j < 5; j++) await Promise.resolve();
        document.body.getBoundingClientRect();
        work.push(performance.now() - t0);
        painted.push((await next) - t0);
      }
      return { work, painted };
    });
    figures.huge20 = {
      openToFirstRowsInDomMs: summary(open.map((s) => s.firstRows)),
      openToRowsPaintedMs: summary(open.map((s) => s.firstPaint)),
      highlightMoveUpdateAndLayoutMs: summary(moves.work),
      highlightMoveToNextPaintedFrameMs: summary(moves.painted),
    };
    console.log('twenty 1 MiB clips:', JSON.stringify(figures.huge20));
    mkdirSync(RESULTS_DIR, { recursive: true });
    writeFileSync(join(RESULTS_DIR, 'perf-history.json'), JSON.stringify(figures, null, 2));
    await context.close();
  }, 120_000);
});
