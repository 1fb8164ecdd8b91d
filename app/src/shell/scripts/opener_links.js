// The opener's page script: a click on a link to an http, https, mailto or tel address outside the
// page's own origin (or to any of them with target "_blank") opens it with the system through the
// opener plugin instead of navigating the window. A click the page has already handled (default
// prevented) or one with a modifier key is left alone.
(function () {
  'use strict';
  const EXTERNAL = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey)
      return;
    const anchor = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!anchor) return;
    let url;
    try {
      url = new URL(anchor.href, window.location.href);
    } catch (error) {
      return;
    }
    if (!EXTERNAL.includes(url.protocol)) return;
    if (url.origin === window.location.origin && anchor.target !== '_blank') return;
    event.preventDefault();
    window.__FERROLANTH__.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();
