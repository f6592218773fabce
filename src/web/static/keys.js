// The viewer's keys: "/" moves to the search field (or opens the search
// page where there is none); "j" and "k" move to the next and the previous
// commit or result of a list (Enter then opens it). Keys typed into a field
// and keys with Ctrl, Alt or Meta are left alone.
'use strict';

document.addEventListener('keydown', (event) => {
  if (event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented) return;
  const target = event.target;
  if (target instanceof Element && target.closest('input, textarea, select, [contenteditable]')) return;

  if (event.key === '/') {
    event.preventDefault();
    const field = document.querySelector('input[name="q"]');
    if (field) {
      field.focus();
      field.select();
    } else {
      window.location.assign('/search');
    }
    return;
  }
  if (event.key !== 'j' && event.key !== 'k') return;
  const items = Array.from(document.querySelectorAll('a[data-nav]'));
  if (items.length === 0) return;
  event.preventDefault();
  const at = items.indexOf(document.activeElement);
  let next;
  if (at < 0) {
    next = event.key === 'j' ? 0 : items.length - 1;
  } else {
    next = Math.min(items.length - 1, Math.max(0, at + (event.key === 'j' ? 1 : -1)));
  }
  items[next].focus();
  items[next].scrollIntoView({block: 'nearest'});
});
