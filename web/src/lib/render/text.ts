// Pure functions that turn a clip's text and time into what a history row shows.

/** The most of a clip's text a row draws: as much as the core's preview of a clip holds. */
export const SHOWN_CHARS = 2000;

/** The start of `content` a row may draw, never cut inside a surrogate pair. */
export function boundedText(content: string, limit = SHOWN_CHARS): string {
  if (content.length <= limit) return content;
  const last = content.charCodeAt(limit - 1);
  return content.slice(0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit);
}

/** A byte count as people read it: "512 bytes", "12 KB", "1.5 MB". */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} bytes`;
  const kb = Math.round(bytes / 1024);
  if (kb < 1024) return `${kb} KB`;
  return `${Number((bytes / (1024 * 1024)).toFixed(1))} MB`;
}

/** One line: line feeds become spaces, trimmed, cut to `limit` UTF-16 code units with an ellipsis. */
export function previewText(content: string, limit = 40): string {
  const line = content.replace(/\n/g, ' ').trim();
  return line.length <= limit ? line : line.slice(0, limit) + '…';
}

/** Age label: "now", then minutes, hours, days ("5m", "3h", "2d"); empty for a date that does not parse. */
export function relativeTime(createdAt: string, now: number = Date.now()): string {
  const then = Date.parse(createdAt);
  if (Number.isNaN(then)) return '';
  const minutes = Math.floor((now - then) / 60000);
  if (minutes < 1) return 'now';
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h`;
  return `${Math.floor(hours / 24)}d`;
}

const CODE_LINE_RULES: RegExp[] = [
  /\b(function|const|let|var|class|import|export|return|if|else|for|while)\b/,
  /[{}[\];]\s*$/,
  /=>\s*[{(]/,
  /^\s*(\/\/|\/\*|\*)/,
  /\)\s*\{/,
  /^\s*#(include|define|ifdef)/,
];

/** A guess whether the text is source code, from the first five lines. */
export function looksLikeCode(content: string): boolean {
  const lines = content.split('\n');
  let score = 0;
  for (const line of lines.slice(0, 5)) {
    if (CODE_LINE_RULES.some((rule) => rule.test(line))) score += 1;
  }
  return score >= 2 || (lines.length > 3 && score >= 1);
}
