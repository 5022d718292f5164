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

// The character index in `line` of the compiler's 1-based byte column.
export function columnToIndex(line, column, bytewise) {
  let bytes = 0;
  let index = 0;
  for (const ch of line) {
    if (bytes >= column - 1) break;
    const c = ch.codePointAt(0);
    bytes += bytewise && c <= 0xff ? 1 : c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    index += ch.length;
  }
  return index;
}

// Share links: the score's bytes, deflated, in base64url.
async function streamBytes(bytes, transform) {
  const stream = new Blob([bytes]).stream().pipeThrough(transform);
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

export async function packScore(bytes) {
  const packed = await streamBytes(bytes, new CompressionStream('deflate-raw'));
  let binary = '';
  for (const b of packed) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export async function unpackScore(text) {
  const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  const packed = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return streamBytes(packed, new DecompressionStream('deflate-raw'));
}
