// A small Markdown renderer for clip previews. Clip text is untrusted: everything is escaped first, the few
// tags below are the only markup produced, and attribute values are neutralised before they are placed.

// Generated <img> and <a> tags are parked behind these markers until the end, so that no later rule can match
// inside one of their attribute values and break out of its quotes.
const OPEN = '\uE000';
const CLOSE = '\uE001';

function escapeText(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/[\uE000\uE001]/g, (c) => `&#x${c.charCodeAt(0).toString(16)};`);
}

/** A link target or image source safe inside a double-quoted attribute, with script-like schemes disarmed. */
export function safeUrl(value: string): string {
  const trimmed = value.trim();
  // URL parsers drop tabs, line feeds and other controls inside a scheme ("java\tscript:"), so test without them.
  const scheme = trimmed.replace(/[\u0000-\u0020\u007f]/g, '');
  if (/^(javascript|data|vbscript):/i.test(scheme)) return '#';
  return trimmed.replace(/"/g, '%22');
}

function safeAlt(value: string): string {
  return value.replace(/"/g, '&quot;');
}

/**
 * Replaces each `opener`inner`](`target`)` with `render(inner, target)`, left to right, the way the
 * pattern `opener([^\]]*)\]\(([^)]*)\)` would, but in one pass: the inner text runs to the first "]" and
 * the target to the first ")" after it, so those positions are found once and reused for every opener
 * before them instead of being searched again from each one (a text of unmatched "[" stays linear).
 */
export function replaceBracketed(
  text: string,
  opener: string,
  allowEmpty: boolean,
  render: (inner: string, target: string) => string,
): string {
  let out = '';
  let copied = 0;
  let from = 0;
  let bracket = -1;
  let paren = -1;
  for (;;) {
    const start = text.indexOf(opener, from);
    if (start < 0) break;
    const inner = start + opener.length;
    if (bracket < inner) bracket = text.indexOf(']', inner);
    // No "]" from here on: no later opener can match either.
    if (bracket < 0) break;
    if ((bracket === inner && !allowEmpty) || text.charCodeAt(bracket + 1) !== 0x28 /* ( */) {
      from = start + 1;
      continue;
    }
    if (paren < bracket + 2) paren = text.indexOf(')', bracket + 2);
    if (paren < 0) break;
    out += text.slice(copied, start) + render(text.slice(inner, bracket), text.slice(bracket + 2, paren));
    copied = from = paren + 1;
  }
  return copied === 0 ? text : out + text.slice(copied);
}

// Every rule below either works line by line or looks for the next closing mark from a mark that can only
// fail once per line or text, so rendering takes time in proportion to the text.
export function renderMarkdown(content: string): string {
  const parked: string[] = [];
  const park = (html: string) => `${OPEN}${parked.push(html) - 1}${CLOSE}`;

  let html = escapeText(content);
  for (let level = 6; level >= 1; level--) {
    html = html.replace(new RegExp(`^#{${level}} (.+)$`, 'gm'), `<h${level}>$1</h${level}>`);
  }
  html = html.replace(/```\w*\n([\s\S]*?)```/g, '<pre><code>$1</code></pre>');
  html = html.replace(/`([^`]+)`/g, '<code>$1</code>');
  html = html.replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>');
  html = html.replace(/\*(.+?)\*/g, '<em>$1</em>');
  html = replaceBracketed(html, '![', true, (alt, src) => park(`<img alt="${safeAlt(alt)}" src="${safeUrl(src)}">`));
  html = replaceBracketed(
    html,
    '[',
    false,
    (text, href) => park(`<a href="${safeUrl(href)}" target="_blank" rel="noopener noreferrer">`) + text + park('</a>'),
  );
  html = html.replace(/^- (.*)$/gm, '<li>$1</li>');
  html = html.replace(/\n\n/g, '</p><p>');
  html = `<p>${html}</p>`;
  return html.replace(new RegExp(`${OPEN}(\\d+)${CLOSE}`, 'g'), (_m, i: string) => parked[Number(i)]);
}
