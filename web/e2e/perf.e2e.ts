// Speed figures of the panel with 200 clips, printed (and saved under test-results/), never asserted.
import { writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, openPanel, RESULTS_DIR, type Session } from './support/browser';

let session: Session;
beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

const CLIPS = Array.from({ length: 200 }, (_, i) => ({
  content:
    i % 7 === 0
      ? `function handler${i}(event) {\n  return event.target.value + ${i};\n}`
      : `Clipboard entry ${i}: the quick brown fox jumps over the lazy dog ${i * 31}`,
  sourceApp: ['Firefox', 'XTerm', 'Code', 'Slack'][i % 4],
  isPinned: i % 50 === 3,
  minutesAgo: i * 3,
}));

function summary(values: number[]) {
  const sorted = [...values].sort((a, b) => a - b);
  const pick = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { n: values.length, median: +pick(0.5).toFixed(2), p95: +pick(0.95).toFixed(2), max: +sorted.at(-1)!.toFixed(2) };
}

const figures: Record<string, unknown> = {};

describe('speed with 200 clips (figures only)', () => {
  it('typing a character re-filters and repaints', async () => {
    const { page, context } = await openPanel(session, { clips: CLIPS });
    expect(await page.locator('.clip-row').count()).toBe(200);
    const samples = await page.evaluate(async () => {
      const input = document.querySelector<HTMLInputElement>('input[type="text"]')!;
      const frame = () => new Promise<number>((ok) => requestAnimationFrame(() => setTimeout(() => ok(performance.now()), 0)));
      const work: number[] = [];
      const painted: number[] = [];
      // Type "entry 1", erase it, and again: each step changes the filter and the rows on screen.
      const steps = [...'entry 1', ...Array(7).fill('\b'), ...'fox', ...Array(3).fill('\b'), ...'handler', ...Array(7).fill('\b')];
      await frame();
      for (const ch of steps) {
        // Asked before the key, this frame callback runs first in the next frame and its task right after it.
        const nextFrame = frame();
        const t0 = performance.now();
        input.value = ch === '\b' ? input.value.slice(0, -1) : input.value + ch;
        input.dispatchEvent(new InputEvent('input', { bubbles: true, data: ch }));
        // Let the page's reactive updates run, then force style and layout as the next paint would.
        for (let i = 0; i < 5; i++) await Promise.resolve();
        document.body.getBoundingClientRect();
        const t1 = performance.now();
        const t2 = await nextFrame;
        work.push(t1 - t0);
        painted.push(t2 - t0);
      }
      return { work, painted };
    });
    figures.typing = { filterAndLayoutMs: summary(samples.work), toNextPaintedFrameMs: summary(samples.painted) };
    console.log('typing, 200 clips:', JSON.stringify(figures.typing));
    await context.close();
  });

  it('opening the panel paints the list after "toggle-panel"', async () => {
    const { page, context } = await openPanel(session, { clips: CLIPS, show: false });
    const samples: { firstRows: number; firstPaint: number; allRows: number }[] = [];
    for (let i = 0; i < 8; i++) {
      const sample = await page.evaluate(async () => {
        const t0 = performance.now();
        const rowAppears = (index: number) =>
          new Promise<number>((ok) => {
            const observer = new MutationObserver(() => {
              if (document.querySelector(`[data-clip-index="${index}"]`)) {
                observer.disconnect();
                ok(performance.now());
              }
            });
            observer.observe(document.body, { childList: true, subtree: true });
          });
        const first = rowAppears(0);
        const all = rowAppears(199);
        // Asked before the panel exists, this frame callback runs first in the frame that draws the panel, and
        // the task it queues runs right after that frame has been drawn.
        const painted = new Promise<number>((ok) =>
          requestAnimationFrame(() => setTimeout(() => ok(performance.now()), 0)),
        );
        window.__fake.emit('toggle-panel');
        const tFirst = await first;
        const tPaint = await painted;
        const tAll = await all;
        return { firstRows: tFirst - t0, firstPaint: tPaint - t0, allRows: tAll - t0 };
      });
      samples.push(sample);
      await page.evaluate(() => window.__fake.emit('toggle-panel'));
      await page.locator('[data-testid="panel"]').waitFor({ state: 'detached' });
    }
    figures.open = {
      firstRowsInDomMs: summary(samples.map((s) => s.firstRows)),
      toFirstPaintedFrameMs: summary(samples.map((s) => s.firstPaint)),
      all200RowsInDomMs: summary(samples.map((s) => s.allRows)),
    };
    console.log('opening, 200 clips:', JSON.stringify(figures.open));
    mkdirSync(RESULTS_DIR, { recursive: true });
    writeFileSync(join(RESULTS_DIR, 'perf.json'), JSON.stringify(figures, null, 2));
    await context.close();
  });
});
