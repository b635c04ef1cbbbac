// The panel by keyboard alone, what assistive technology is told, and reduced motion.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, openPanel, type Page, type Session } from './support/browser';

// axe-core checks the page as rendered by the browser: roles, names, contrast, focusable content.
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let session: Session;
beforeAll(async () => {
  session = await launch();
});
afterAll(async () => {
  await session?.close();
});

const CLIPS = [
  { content: 'alpha newest', sourceApp: 'Firefox', minutesAgo: 1 },
  { content: 'bravo second', minutesAgo: 2 },
  { content: 'charlie third', minutesAgo: 3 },
  { content: 'delta fourth', minutesAgo: 4 },
  { content: 'see [the docs](https://example.com/docs) for **more**', contentSubtype: 'markdown', minutesAgo: 5 },
  { content: 'pinned note', isPinned: true, minutesAgo: 60 },
];

const calls = (page: Page, cmd: string) =>
  page.evaluate((c) => window.__fake.callsOf(c).map((x) => x.args.clipId ?? null), cmd);
const idOf = (page: Page, text: string) =>
  page.evaluate((t) => window.__fake.clips.find((c) => c.content === t)!.id, text);
const highlighted = (page: Page) => page.locator('.clip-row.hovered .title').textContent();

describe('keyboard only', () => {
  it('reaches every action without the mouse', async () => {
    const { page, context, console: lines } = await openPanel(session, { clips: CLIPS });
    const field = page.getByRole('combobox', { name: 'Search clips' });
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);

    // Typing highlights the first match; Enter pastes it.
    await page.keyboard.type('char');
    expect(await highlighted(page)).toContain('charlie third');
    await page.keyboard.press('Enter');
    await expect.poll(() => calls(page, 'paste_clip')).toEqual([await idOf(page, 'charlie third')]);
    await page.locator('[data-testid="panel"]').waitFor({ state: 'detached' });
    await page.evaluate(() => window.__fake.emit('toggle-panel'));
    await page.locator('.clip-row').first().waitFor();

    // Digits in an empty field copy; once it has text they are typed.
    await page.keyboard.press('2');
    await expect.poll(() => calls(page, 'copy_clip')).toHaveLength(1);
    await page.keyboard.type('v2024');
    expect(await field.inputValue()).toBe('v2024');
    expect(await calls(page, 'copy_clip')).toHaveLength(1);
    await page.keyboard.press('Escape');
    expect(await field.inputValue()).toBe('');

    // Arrows, Home, End, PageDown move the highlight; actions work from the field with modifiers.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('End');
    const last = await page.locator('.clip-row').count();
    expect(await page.locator('.clip-row.hovered').getAttribute('data-clip-index')).toBe(String(last - 1));
    await page.keyboard.press('Home');
    expect(await page.locator('.clip-row.hovered').getAttribute('data-clip-index')).toBe('0');
    await page.keyboard.press('PageDown');
    expect(Number(await page.locator('.clip-row.hovered').getAttribute('data-clip-index'))).toBeGreaterThan(0);
    // Which clip is second depends on when the earlier paste and copy moved their clips to the top,
    // so the check is on the position the keys reach, not on a text.
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowDown');
    await expect
      .poll(() => page.locator('.clip-row.hovered').getAttribute('data-clip-index'))
      .toBe('1');
    await page.keyboard.press('Alt+p');
    await expect.poll(() => calls(page, 'toggle_pin')).toHaveLength(1);
    await page.keyboard.press('Alt+c');
    await expect.poll(() => calls(page, 'copy_clip')).toHaveLength(2);
    await page.keyboard.press('Control+3');
    await expect.poll(() => calls(page, 'copy_clip')).toHaveLength(3);

    // Delete with Shift+Delete, undo with Control+Z; delete again and let it go through.
    await page.keyboard.press('End');
    const victim = (await highlighted(page))!.trim();
    await page.keyboard.press('Shift+Delete');
    await page.getByRole('button', { name: 'Undo' }).waitFor();
    expect(await page.locator('.clip-row', { hasText: victim }).count()).toBe(0);
    await page.keyboard.press('Control+z');
    await page.locator('.clip-row', { hasText: victim }).waitFor();
    await page.keyboard.press('Alt+Backspace');
    await expect.poll(() => calls(page, 'delete_clip'), { timeout: 10_000 }).toHaveLength(1);

    // Tab reaches the list in one stop, then the toolbar.
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('listbox');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('Clear');
    // Plain letters act on the highlighted row while the list has the focus, other characters search.
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Home');
    await page.keyboard.press('p');
    await expect.poll(() => calls(page, 'toggle_pin')).toHaveLength(2);
    await page.keyboard.type('b');
    expect(await field.inputValue()).toBe('b');
    await page.keyboard.press('Escape');

    // Clear (two presses), About, Preferences, and back.
    await page.keyboard.press('Control+Shift+Delete');
    await page.getByText('Clear all?').waitFor();
    await page.keyboard.press('Control+Shift+Delete');
    await expect.poll(() => page.evaluate(() => window.__fake.callsOf('clear_history').length)).toBe(1);
    await page.keyboard.press('F1');
    await page.getByRole('heading', { name: 'About' }).waitFor();
    await page.keyboard.press('Escape');
    await page.keyboard.press('Control+,');
    await page.getByRole('heading', { name: 'Preferences' }).waitFor();
    await page.keyboard.press('Escape');
    await field.waitFor();

    // Control+Q quits from any view.
    await page.keyboard.press('Control+,');
    await page.keyboard.press('Control+q');
    await expect.poll(() => page.evaluate(() => window.__fake.quitRequested)).toBe(true);
    expect(lines.filter((l) => l.startsWith('error') || l.startsWith('pageerror'))).toEqual([]);
    await context.close();
  });

  it('a click on a link in the preview does not paste', async () => {
    const { page, context } = await openPanel(session, { clips: CLIPS });
    const row = page.locator('.clip-row', { hasText: 'the docs' });
    // Two small moves: the pointer takes the highlight only when it really moves.
    await row.hover({ position: { x: 60, y: 12 } });
    await row.hover({ position: { x: 64, y: 14 } });
    const link = row.locator('.preview a');
    await link.click();
    await expect.poll(() => page.evaluate(() => window.__fake.callsOf('opener.open_url').length)).toBe(1);
    expect(await calls(page, 'paste_clip')).toEqual([]);
    await context.close();
  });

  it('keeps the keyboard highlight while the pointer rests on the list', async () => {
    const { page, context } = await openPanel(session, { clips: CLIPS });
    const first = page.locator('.clip-row').nth(1);
    await first.hover({ position: { x: 100, y: 10 } });
    await first.hover({ position: { x: 102, y: 12 } });
    const indices: string[] = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('ArrowDown');
      indices.push((await page.locator('.clip-row.hovered').getAttribute('data-clip-index'))!);
    }
    expect(indices).toEqual(['2', '3', '4', '5']);
    await context.close();
  });
});

async function axe(page: Page): Promise<string[]> {
  // Evaluated through the browser's debugging channel: the page's content policy allows no inline script.
  await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const w = window as unknown as { axe: { run: (c: unknown, o: unknown) => Promise<{ violations: { id: string; impact: string; nodes: { target: string[] }[] }[] }> } };
    const result = await w.axe.run(document, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
}

describe('accessibility', () => {
  it.each(['light', 'dark'] as const)('history, settings and about have no serious violations in %s', async (scheme) => {
    for (const composited of [true, false]) {
      const { page, context } = await openPanel(session, { clips: CLIPS, colorScheme: scheme, composited });
      // A highlighted row with its preview, and a search with its count.
      await page.keyboard.type('e');
      await page.keyboard.press('ArrowDown');
      expect(await axe(page)).toEqual([]);
      await page.keyboard.press('Escape');
      await page.keyboard.press('Control+,');
      await page.getByRole('heading', { name: 'Preferences' }).waitFor();
      expect(await axe(page)).toEqual([]);
      await page.keyboard.press('Escape');
      await page.keyboard.press('F1');
      await page.getByRole('heading', { name: 'About' }).waitFor();
      expect(await axe(page)).toEqual([]);
      await context.close();
    }
  });

  it('announces the number of results', async () => {
    const { page, context } = await openPanel(session, { clips: CLIPS });
    await page.keyboard.type('al');
    await expect.poll(() => page.getByRole('status').first().textContent()).toMatch(/^\s*1 result\s*$/);
    await page.keyboard.type('zzz');
    await expect.poll(() => page.getByRole('status').first().textContent()).toMatch(/No clips found/);
    await context.close();
  });
});

describe('reduced motion', () => {
  it('removes the animations and transitions', async () => {
    const { page, context } = await openPanel(session, { clips: CLIPS, show: false });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.evaluate(() => window.__fake.emit('toggle-panel'));
    const panel = page.locator('[data-testid="panel"]');
    await panel.waitFor();
    expect(await panel.evaluate((el) => getComputedStyle(el).animationName)).toBe('none');
    expect(await panel.evaluate((el) => el.getAnimations({ subtree: true }).length)).toBe(0);
    const row = page.locator('.clip-row').first();
    expect(await row.evaluate((el) => getComputedStyle(el).transitionDuration)).toBe('0s');
    await context.close();
  });
});
