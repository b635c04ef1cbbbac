// Properties of the renderers over arbitrary clip text: clips are untrusted, so no input may throw, add
// markup beyond the renderer's own few tags and attributes, or make a preview longer than its bound.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { renderMarkdown, replaceBracketed } from './markdown';
import { looksLikeCode, previewText, relativeTime } from './text';

/** The markup renderMarkdown produces, and the attributes each tag may carry. */
const ALLOWED: Record<string, string[]> = {
  P: [],
  H1: [],
  H2: [],
  H3: [],
  H4: [],
  H5: [],
  H6: [],
  PRE: [],
  CODE: [],
  STRONG: [],
  EM: [],
  LI: [],
  IMG: ['alt', 'src'],
  A: ['href', 'target', 'rel'],
};

/** Text that leans on what the renderer reacts to, mixed with anything at all. */
const markdownish = fc.oneof(
  fc.string({ unit: 'binary', maxLength: 200 }),
  fc
    .array(
      fc.oneof(
        fc.constantFrom(
          '# ', '###### ', '\n', '\n\n', '- ', '```', '```js\n', '`', '*', '**', '![', '[', '](', ')', ']', '"', "'",
          '<', '>', '&', '<script>', 'javascript:', 'java\tscript:', 'data:', ' onerror=', '=', '\uE000', '\uE001',
          '0', '1', '\u0000',
        ),
        fc.string({ maxLength: 8 }),
      ),
      { maxLength: 40 },
    )
    .map((parts) => parts.join('')),
);

function offendingMarkup(html: string): string[] {
  const template = document.createElement('template');
  template.innerHTML = html;
  const found: string[] = [];
  for (const element of template.content.querySelectorAll('*')) {
    const allowed = ALLOWED[element.tagName];
    if (!allowed) {
      found.push(`<${element.tagName}>`);
      continue;
    }
    for (const attribute of element.getAttributeNames()) {
      if (!allowed.includes(attribute)) found.push(`${element.tagName}[${attribute}]`);
    }
    for (const name of ['href', 'src']) {
      const value = element.getAttribute(name);
      if (value !== null && /^(javascript|data|vbscript):/i.test(value.replace(/[\u0000-\u0020\u007f]/g, ''))) {
        found.push(`${element.tagName}[${name}=${value}]`);
      }
    }
    if (element.tagName === 'A' && (element.getAttribute('target') !== '_blank' || element.getAttribute('rel') !== 'noopener noreferrer')) {
      found.push('A without target/rel');
    }
  }
  return found;
}

describe('renderMarkdown over any text', () => {
  it('never throws and produces only its own tags and attributes', () => {
    fc.assert(
      fc.property(markdownish, (content) => {
        expect(offendingMarkup(renderMarkdown(content))).toEqual([]);
      }),
      { numRuns: 500 },
    );
  }, 120_000);

  it('finds images and links exactly where their patterns would, in one pass', () => {
    // The patterns are the plain statement of the rule; they take quadratic time on unmatched brackets,
    // which is why the renderer does not use them.
    const cases = [
      { opener: '![', allowEmpty: true, pattern: /!\[([^\]]*)\]\(([^)]*)\)/g },
      { opener: '[', allowEmpty: false, pattern: /\[([^\]]+)\]\(([^)]*)\)/g },
    ];
    const render = (inner: string, target: string) => `{${inner}|${target}}`;
    fc.assert(
      fc.property(markdownish, (text) => {
        for (const { opener, allowEmpty, pattern } of cases) {
          const expected = text.replace(pattern, (_m, inner: string, target: string) => render(inner, target));
          expect(replaceBracketed(text, opener, allowEmpty, render)).toBe(expected);
        }
      }),
      { numRuns: 2000 },
    );
  }, 120_000);
});

describe('preview text over any text', () => {
  it('previewText is one line within its bound', () => {
    fc.assert(
      fc.property(fc.string({ unit: 'binary', maxLength: 300 }), fc.integer({ min: 0, max: 120 }), (content, limit) => {
        const preview = previewText(content, limit);
        expect(preview.length).toBeLessThanOrEqual(limit + 1); // the ellipsis is one code unit
        expect(preview).not.toContain('\n');
        expect(previewText(content).length).toBeLessThanOrEqual(41);
      }),
      { numRuns: 2000 },
    );
  }, 60_000);

  it('relativeTime always answers one short label', () => {
    fc.assert(
      fc.property(
        fc.oneof(fc.string(), fc.date({ noInvalidDate: false }).map((d) => (Number.isNaN(d.getTime()) ? 'x' : d.toISOString()))),
        fc.integer({ min: -8.64e15, max: 8.64e15 }),
        (createdAt, now) => {
          expect(relativeTime(createdAt, now)).toMatch(/^(|now|\d+[mhd])$/);
        },
      ),
      { numRuns: 2000 },
    );
  }, 60_000);

  it('looksLikeCode answers for any text', () => {
    fc.assert(
      fc.property(fc.string({ unit: 'binary', maxLength: 500 }), (content) => {
        expect(typeof looksLikeCode(content)).toBe('boolean');
      }),
      { numRuns: 1000 },
    );
  }, 60_000);
});
