// The page's elements by id, and its status line.
export const $ = (id) => document.getElementById(id);

export function showStatus(text, bad = false) {
  $('status').textContent = text;
  $('status').classList.toggle('bad', bad);
}
