import { describe, expect, it } from 'vitest';
import { renderMarkdown, safeUrl } from './markdown';

describe('renderMarkdown', () => {
  it.each([
    ['escapes markup before any rule', '<b>bold</b> & co', '<p>&lt;b&gt;bold&lt;/b&gt; &amp; co</p>'],
    ['headings from six down to one', '###### six\n# one\n####### seven', '<p><h6>six</h6>\n<h1>one</h1>\n####### seven</p>'],
    ['a heading needs a space and text', '#tag\n# ', '<p>#tag\n# </p>'],
    ['fenced code with a language word', '```ts\nlet a = 1;\n```', '<p><pre><code>let a = 1;\n</code></pre></p>'],
    ['inline code', 'run `ls -l` now', '<p>run <code>ls -l</code> now</p>'],
    ['strong then emphasis', '**a** and *b*', '<p><strong>a</strong> and <em>b</em></p>'],
    ['strong and emphasis do not cross lines', '**a\nb**', '<p>**a\nb**</p>'],
    ['image', '![logo](https://x.test/l.png)', '<p><img alt="logo" src="https://x.test/l.png"></p>'],
    [
      'link opens in a new window without opener or referrer',
      '[site](https://x.test)',
      '<p><a href="https://x.test" target="_blank" rel="noopener noreferrer">site</a></p>',
    ],
    ['list items', '- one\n- two', '<p><li>one</li>\n<li>two</li></p>'],
    ['paragraph breaks', 'a\n\nb', '<p>a</p><p>b</p>'],
  ])('%s', (_name, input, expected) => {
    expect(renderMarkdown(input)).toBe(expected);
  });

  it.each([
    ['javascript:alert(1)'],
    ['JavaScript:alert(1)'],
    ['  jAvAsCrIpT:alert(1)  '],
    ['java\tscript:alert(1)'],
    ['data:text/html;base64,PHNjcmlwdD4='],
    ['VBScript:msgbox'],
  ])('disarms the link target %j', (target) => {
    const doc = new DOMParser().parseFromString(renderMarkdown(`[x](${target.replace(')', '')})`), 'text/html');
    expect(doc.querySelector('a')?.getAttribute('href')).toBe('#');
  });

  it.each([
    ['quote in an image source', '![a](x" onerror="alert(1))'],
    ['quote in alternative text', '![a" onerror="alert(1)](x.png)'],
    ['quote in a link target', '[a](x" onmouseover="alert(1))'],
    ['a link formed inside an image source', '![x[y](a](b onerror=location=name//) tail)'],
    ['a link formed across alternative text and source', '![x[y](a](z) [q](w)'],
    ['markup in every position', '![<img src=x onerror=alert(1)>](<svg onload=alert(1)>)'],
  ])('cannot add attributes or elements: %s', (_name, input) => {
    const doc = new DOMParser().parseFromString(renderMarkdown(input), 'text/html');
    const allowed: Record<string, string[]> = {
      IMG: ['alt', 'src'],
      A: ['href', 'target', 'rel'],
    };
    for (const el of doc.body.querySelectorAll('*')) {
      expect(['P', 'IMG', 'A', 'STRONG', 'EM', 'CODE', 'PRE', 'LI', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6']).toContain(
        el.tagName,
      );
      const names = el.getAttributeNames();
      expect(names.every((n) => (allowed[el.tagName] ?? []).includes(n))).toBe(true);
    }
  });

  it('replaces quotes in sources with %22 and in alternative text with &quot;', () => {
    expect(renderMarkdown('![say "hi"](a"b)')).toBe('<p><img alt="say &quot;hi&quot;" src="a%22b"></p>');
  });

  it('keeps the marker characters the renderer uses internally as plain text', () => {
    const doc = new DOMParser().parseFromString(renderMarkdown('\uE0000\uE001 [a](b)'), 'text/html');
    expect(doc.body.textContent).toBe('\uE0000\uE001 a');
    expect(doc.querySelectorAll('a')).toHaveLength(1);
  });
});

describe('safeUrl', () => {
  it.each([
    ['  https://x.test/a  ', 'https://x.test/a'],
    ['mailto:a@b.test', 'mailto:a@b.test'],
    ['a"b', 'a%22b'],
    ['data:image/png;base64,xx', '#'],
  ])('%j → %j', (input, expected) => {
    expect(safeUrl(input)).toBe(expected);
  });
});
