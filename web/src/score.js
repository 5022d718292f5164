// A score is bytes; the editor holds text. A score that is UTF-8 is shown
// as its characters, a byte order mark and all; any other (Shift-JIS,
// binary) is held one character a byte, so that its bytes come back exactly
// as they were, and every byte of it past ASCII, which the page cannot
// decode, is shown as U+FFFD, in the editor as in the title.

export function decodeScore(bytes) {
  try {
    return { text: new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes), bytewise: false };
  } catch {
    let text = '';
    for (let i = 0; i < bytes.length; i += 8192) {
      text += String.fromCharCode(...bytes.subarray(i, i + 8192));
    }
    return { text, bytewise: true };
  }
}

// The bytes of a score held a byte a character that the page shows as U+FFFD.
export const UNDECODED = /[\u0080-\u00ff]/;

// The song's title from its bytes, as the editor shows line 1 of its score.
export function titleText(bytes, bytewise) {
  if (!bytewise) return new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes);
  let text = '';
  for (const b of bytes) text += b < 0x80 ? String.fromCharCode(b) : '\ufffd';
  return text;
}

const utf8 = new TextEncoder();

export function encodeScore(text, bytewise) {
  if (!bytewise) return utf8.encode(text);
  const out = [];
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (c <= 0xff) out.push(c);
    else out.push(...utf8.encode(ch));
  }
  return Uint8Array.from(out);
}

// The bytes of a character of the editor's text, as encodeScore writes it.
const byteCount = (c, bytewise) => (bytewise && c <= 0xff ? 1 : c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4);

// The character index in `line` of the compiler's 1-based byte column.
export function columnToIndex(line, column, bytewise) {
  let bytes = 0;
  let index = 0;
  for (const ch of line) {
    if (bytes >= column - 1) break;
    bytes += byteCount(ch.codePointAt(0), bytewise);
    index += ch.length;
  }
  return index;
}

// The compiler's 1-based byte column of character index `index` of `line`.
export function indexToColumn(line, index, bytewise) {
  let bytes = 0;
  for (const ch of line.slice(0, index)) bytes += byteCount(ch.codePointAt(0), bytewise);
  return bytes + 1;
}

// Share links: the score's bytes, deflated, in base64url. A link is
// inflated a piece at a time and given up past MAX_LINK_SCORE bytes, far
// above any real score, so that a link of a few hundred kilobytes that
// inflates to gigabytes costs the page nothing.
export const MAX_LINK_SCORE = 4 << 20;

// Thrown for a link whose score is bigger than that.
export class TooBig extends Error {}

export async function packScore(bytes) {
  if (bytes.length > MAX_LINK_SCORE) throw new TooBig('the score is too big for a link');
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate-raw'));
  const packed = new Uint8Array(await new Response(stream).arrayBuffer());
  let binary = '';
  for (let i = 0; i < packed.length; i += 8192) binary += String.fromCharCode(...packed.subarray(i, i + 8192));
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// The packed bytes go in a kilobyte at a time, each of which inflates to a
// megabyte at most, and are read as they come out.
const PACKED_PIECE = 1024;

export async function unpackScore(text) {
  // Deflate makes nothing much bigger: a longer link holds a bigger score.
  if (text.length > (MAX_LINK_SCORE / 3) * 4 * 1.01 + 1024) throw new TooBig('the link is too long');
  const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  const packed = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  const inflate = new DecompressionStream('deflate-raw');
  const writer = inflate.writable.getWriter();
  const fed = (async () => {
    for (let i = 0; i < packed.length; i += PACKED_PIECE) {
      await writer.ready;
      writer.write(packed.subarray(i, i + PACKED_PIECE)).catch(() => {});
    }
    await writer.close();
  })();
  fed.catch(() => {}); // an error shows in the reading too
  const reader = inflate.readable.getReader();
  const pieces = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > MAX_LINK_SCORE) {
      reader.cancel().catch(() => {});
      throw new TooBig('the link holds a score too big to open');
    }
    pieces.push(value);
  }
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const piece of pieces) {
    bytes.set(piece, at);
    at += piece.length;
  }
  return bytes;
}
