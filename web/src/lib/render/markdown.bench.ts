// Rendering time of clip previews, printed by `npx vitest bench --run src/lib/render`: texts that made the
// earlier pattern-based renderer quadratic, and ordinary ones of preview size and larger.
import { bench, describe } from 'vitest';
import { renderMarkdown } from './markdown';

const NOTE = '# Notes\n\nSome **bold** and *soft* words, `code`, a [link](https://x.test) and ![img](a.png).\n- item\n\n';

const TEXTS: Record<string, string> = {
  'unmatched "[" × 40,000': '['.repeat(40_000),
  'unmatched "![" × 20,000': '!['.repeat(20_000),
  '"[a](" × 10,000 (no ")")': '[a]('.repeat(10_000),
  '"[" × 20,000 then "]"': '['.repeat(20_000) + ']',
  '"*" and "`" × 20,000 each': '*`'.repeat(20_000),
  'a 2,000-character note (one preview)': NOTE.repeat(20).slice(0, 2000),
  'a 1 MiB note': NOTE.repeat(Math.ceil((1 << 20) / NOTE.length)).slice(0, 1 << 20),
};

describe('renderMarkdown', () => {
  for (const [name, text] of Object.entries(TEXTS)) {
    bench(name, () => {
      renderMarkdown(text);
    });
  }
});
