import { describe, expect, it } from 'vitest';
import { looksLikeCode, previewText, relativeTime } from './text';

describe('previewText', () => {
  const forty = 'a'.repeat(40);
  it.each([
    ['line feeds become spaces and the ends are trimmed', '  one\ntwo  \n', 'one two'],
    ['exactly 40 units after trimming stays whole', `  ${forty}\n`, forty],
    ['41 units are cut to 40 with an ellipsis', forty + 'b', forty + '…'],
    ['an emoji counts as two units', '😀'.repeat(21), '😀'.repeat(20) + '…'],
    ['empty text', '', ''],
  ])('%s', (_name, input, expected) => {
    expect(previewText(input)).toBe(expected);
  });

  it('takes another limit', () => {
    expect(previewText('abcdef', 3)).toBe('abc…');
  });
});

describe('relativeTime', () => {
  const now = Date.parse('2026-06-01T12:00:00Z');
  const ago = (ms: number) => new Date(now - ms).toISOString().replace('Z', '+00:00');
  it.each([
    ['59 seconds', ago(59_000), 'now'],
    ['in the future', ago(-3_600_000), 'now'],
    ['1 minute', ago(60_000), '1m'],
    ['59 minutes', ago(59 * 60_000), '59m'],
    ['60 minutes', ago(60 * 60_000), '1h'],
    ['23 hours 59 minutes', ago((24 * 60 - 1) * 60_000), '23h'],
    ['47 hours', ago(47 * 3_600_000), '1d'],
    ['48 hours', ago(48 * 3_600_000), '2d'],
    ['unparsable', 'yesterday-ish', ''],
    ['empty', '', ''],
  ])('%s → %s', (_name, createdAt, expected) => {
    expect(relativeTime(createdAt, now)).toBe(expected);
  });
});

describe('looksLikeCode', () => {
  it.each([
    ['two lines of prose', 'Meet me at noon.\nBring the plans please.', false],
    ['prose with a keyword as a word on one of two lines', 'if you can\ncome early', false],
    ['a keyword on both lines', 'if you can\nreturn early', true],
    ['keywords only inside other words', 'classic format\nletter forward', false],
    ['capitalised keywords do not count', 'If Else\nReturn', false],
    ['four lines, one ending with a semicolon', 'a\nb\nc;\nd', true],
    ['three lines, one ending with a brace', 'a\nb {\nc', false],
    ['trailing blanks after a bracket', 'x = [  \ny = ]\t', true],
    ['arrow function', 'const f = (a) => {\n  return a;', true],
    ['arrow into parenthesis alone is one point', 'x => (y)\nplain', false],
    ['comments', '// one\n/* two */', true],
    ['a star line scores', '  * item\n  * item', true],
    ['call followed by a brace', 'main() {\n}', true],
    ['preprocessor', '#include <stdio.h>\n#define X 1', true],
    ['markdown heading is not preprocessor', '# Title\n## Sub', false],
    ['only the first five lines are scored', 'a\nb\nc\nd\ne\nint x;\nint y;', false],
    ['one code line in five', 'a\nb\nc\nd\nreturn 1', true],
  ])('%s', (_name, input, expected) => {
    expect(looksLikeCode(input)).toBe(expected);
  });
});
