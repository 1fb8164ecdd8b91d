// Scripts that the page benchmark runs inside the window (WebDriver execute and execute/async
// bodies). Every time is read from the page's own clock (performance.now), in milliseconds.

// Watches the page's calls without changing them. The bridge is frozen, but it writes each call's
// arguments with JSON.stringify and reads each answer with JSON.parse (a small one from the reply
// {"ok": value}, a large one from the value's text that came beside the reply, or in parts as it
// was written, or through the page's scheme): a list request is the one whose only key is
// categoryId, a token request the one whose only key is mediaId. The list answer is there when the
// last text that holds its media rows is parsed, or the reply that names the parts after them, up
// to the first tiles (openCategoryTimed closes the watch then). With `keepText` (the script's
// argument) the texts that the list was parsed from are kept for the yardstick: JSON.parse of the
// same list's text in the same page (listParseTimed). Kept, they weigh their length on the page's
// memory until then.
export const installProbes = `
  const keepText = arguments[0] === true;
  if (window.__benchProbes) return;
  const probes = { listRequested: null, listAnswered: null, listClosed: false, listTexts: [], tokenRequests: 0, parse: JSON.parse };
  window.__benchProbes = probes;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isList = (value) => Array.isArray(value) && value.length > 0 && 'thumbnail_path' in value[0];
  const namesParts = (value) => value !== null && typeof value === 'object' && 'push' in value && 'parts' in value;
  const listening = () => probes.listRequested !== null && !probes.listClosed;
  JSON.stringify = function (value, ...rest) {
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
      const keys = Object.keys(value);
      if (keys.length === 1 && keys[0] === 'mediaId') probes.tokenRequests += 1;
      if (keys.length === 1 && keys[0] === 'categoryId' && probes.listRequested === null) probes.listRequested = performance.now();
    }
    return stringify.call(this, value, ...rest);
  };
  JSON.parse = function (text, ...rest) {
    const value = parse.call(this, text, ...rest);
    const list = Array.isArray(value) ? value : value !== null && typeof value === 'object' ? value.ok : null;
    if (listening() && isList(list)) {
      probes.listAnswered = performance.now();
      if (keepText) probes.listTexts.push(text);
    } else if (listening() && probes.listTexts.length > 1 && namesParts(value)) {
      probes.listAnswered = performance.now();
    }
    return value;
  };`;

// The yardstick of the list answer: JSON.parse, in this page, of the text of the list that the
// page parsed (the least of a few parses), and the text's length. A list that came in parts is
// parsed as the one text of all their items. The probes let it go.
export const listParseTimed = `
  const done = arguments[arguments.length - 1];
  const probes = window.__benchProbes;
  const texts = probes.listTexts;
  probes.listTexts = [];
  if (texts.length === 0 || texts.some((t) => typeof t !== 'string')) return done({ error: 'the text of the list answer was not kept' });
  const text = texts.length === 1 ? texts[0] : '[' + texts.map((t) => t.slice(1, -1)).filter((t) => t.length > 0).join(',') + ']';
  texts.length = 0;
  const times = [];
  for (let k = 0; k < 3; k++) {
    const started = performance.now();
    probes.parse.call(JSON, text);
    times.push(performance.now() - started);
  }
  done({ ms: Math.min(...times), chars: text.length });`;

// Resolves just after the browser has painted the frame that holds what is in the DOM now: a
// timer queued from an animation frame callback runs once that frame's rendering is done. Called
// from an animation frame callback itself, `afterThisFrame` waits for the end of that frame.
const afterPaint = `const afterThisFrame = () => new Promise((resolve) => setTimeout(() => resolve(performance.now()), 0));
  const afterPaint = () => new Promise((resolve) => requestAnimationFrame(() => resolve(afterThisFrame())));`;

// Helpers shared by the scripts below: the content area and the tiles that lie in its visible band.
const gridHelpers = `
  const content = () => document.querySelector('.content');
  const onScreen = () => {
    const c = content().getBoundingClientRect();
    return [...document.querySelectorAll('.media-grid .media-tile')].filter((t) => {
      const r = t.getBoundingClientRect();
      return r.bottom > c.top && r.top < c.bottom;
    });
  };
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  // A tile is drawn once it shows its picture, or the placeholder of a media without one.
  const drawn = (t) =>
    t.querySelector('.thumb-placeholder:not(.thumb-loading)') !== null ||
    [...t.querySelectorAll('img.thumb')].some((img) => img.complete && img.naturalWidth > 0);
  // Waits, frame by frame, until the screen holds tiles and every one is drawn; answers whether
  // they all were by the deadline.
  const untilDrawn = async (deadline) => {
    while (!(onScreen().length > 0 && onScreen().every(drawn)) && performance.now() < deadline) await frame();
    return onScreen().length > 0 && onScreen().every(drawn);
  };`;

// Clicks the category and answers the list's request and answer times, the first paint with
// tiles, and the paint by which every tile on screen shows its picture or its placeholder.
export const openCategoryTimed = `
  const done = arguments[arguments.length - 1];
  ${afterPaint}
  ${gridHelpers}
  const probes = window.__benchProbes;
  (async () => {
    const clicked = performance.now();
    document.querySelector('.category-row .nav-item').click();
    // The first tiles are committed (a mutation record comes right after), then painted.
    await new Promise((resolve) => {
      const shown = () => probes.listAnswered !== null && document.querySelector('.media-grid .media-tile') !== null;
      if (shown()) return resolve();
      const observer = new MutationObserver(() => {
        if (!shown()) return;
        observer.disconnect();
        resolve();
      });
      observer.observe(document.body, { childList: true, subtree: true });
    });
    const committed = performance.now();
    probes.listClosed = true;
    const firstPaint = await afterPaint();
    // Looked at in each frame before it is drawn: the frame that finds every picture loaded paints it.
    await untilDrawn(performance.now() + 50000);
    const allThumbs = await afterThisFrame();
    const tiles = onScreen();
    const grid = document.querySelector('.media-grid');
    const columns = getComputedStyle(grid).gridTemplateColumns.split(' ').filter(Boolean).length;
    const rows = document.querySelectorAll('.media-grid .media-tile');
    const pitch = rows.length > columns ? rows[columns].getBoundingClientRect().top - rows[0].getBoundingClientRect().top : 0;
    done({
      clicked, requested: probes.listRequested, answered: probes.listAnswered,
      committed, firstPaint, allThumbs, thumbsComplete: tiles.every(drawn),
      tokenRequests: probes.tokenRequests, tilesOnScreen: tiles.length, tilesInDom: rows.length,
      columns, pitch, viewHeight: content().clientHeight, scrollHeight: content().scrollHeight,
    });
  })().catch((e) => done({ error: String(e) }));`;

// Scrolls from the top of the grid to its bottom in `runs` runs of `frames` frames, each frame
// moving `step` pixels; the runs start at even intervals down the list, the last one ending at
// the bottom. Answers the time between successive frames while scrolling.
export const scrollFrames = `
  const [step, frames, runs, done] = arguments;
  ${gridHelpers}
  (async () => {
    const c = content();
    const span = c.scrollHeight - c.clientHeight;
    const runLength = step * frames;
    const times = [];
    for (let r = 0; r < runs; r++) {
      const start = runs === 1 ? 0 : Math.max(0, (span - runLength) * (r / (runs - 1)));
      c.scrollTop = start;
      await frame();
      await frame();
      let last = await frame();
      for (let f = 0; f < frames; f++) {
        c.scrollTop = start + (f + 1) * step;
        const now = await frame();
        times.push(now - last);
        last = now;
      }
    }
    c.scrollTop = 0;
    await frame();
    await frame();
    done({ times, span });
  })().catch((e) => done({ error: String(e) }));`;

// Sets a field of the content header as the user's typing or choice would (the value through the
// element's own setter, so that React sees the change, then the event) and answers the time until
// the grid showing the result is painted.
export const changeTimed = `
  const [selector, value, eventType, done] = arguments;
  ${afterPaint}
  const field = document.querySelector(selector);
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value').set;
  const start = performance.now();
  setter.call(field, value);
  field.dispatchEvent(new Event(eventType, { bubbles: true }));
  afterPaint().then((painted) => done({
    ms: painted - start,
    tiles: document.querySelectorAll('.media-grid .media-tile').length,
  }));`;

// Scrolls `screens` screens (the content area's height each) down, or up with a negative count, a
// screen at a time as a user paging through would: each step waits until the tiles it brings show
// their pictures (for at most `patienceMs`). Answers the screens moved (fewer at an end of the
// grid) and the steps whose pictures were not all drawn in time.
export const scrollScreens = `
  const [screens, patienceMs, done] = arguments;
  ${gridHelpers}
  (async () => {
    const c = content();
    const direction = Math.sign(screens);
    let moved = 0;
    let late = 0;
    for (let s = 0; s < Math.abs(screens); s++) {
      const before = c.scrollTop;
      c.scrollTop = before + direction * c.clientHeight;
      if (c.scrollTop === before) break;
      moved += 1;
      await frame();
      if (!(await untilDrawn(performance.now() + patienceMs))) late += 1;
    }
    done({ moved: direction * moved, late, scrollTop: c.scrollTop });
  })().catch((e) => done({ error: String(e) }));`;

// The viewer's shown media: the <img> or <video> in its media area, once its source is set.
const viewerHelpers = `
  const shown = () => document.querySelector('.viewer-media img[src], .viewer-media video[src]');
  // Loaded or failed: a picture that is complete (a broken one is too), a video with its first
  // facts or an error.
  const settled = (el) => el.tagName === 'IMG' ? el.complete : el.readyState >= 1 || el.error !== null;
  const key = (k) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));`;

// Opens the viewer on the first tile on screen and waits for its media.
export const openViewer = `
  const [patienceMs, done] = arguments;
  ${gridHelpers}
  ${viewerHelpers}
  (async () => {
    onScreen()[0].click();
    const deadline = performance.now() + patienceMs;
    while (!(shown() && settled(shown())) && performance.now() < deadline) await frame();
    done({ open: document.querySelector('.viewer-backdrop') !== null, settled: !!shown() && settled(shown()) });
  })().catch((e) => done({ error: String(e) }));`;

// Steps `steps` media on in the viewer (the right arrow key), each step waiting until the next
// media is loaded or has failed (for at most `patienceMs`). Answers the steps whose media did not
// settle in time.
export const stepViewer = `
  const [steps, patienceMs, done] = arguments;
  ${gridHelpers}
  ${viewerHelpers}
  (async () => {
    let late = 0;
    for (let s = 0; s < steps; s++) {
      const before = shown()?.getAttribute('src') ?? null;
      key('ArrowRight');
      const deadline = performance.now() + patienceMs;
      const next = () => { const el = shown(); return el !== null && el.getAttribute('src') !== before && settled(el); };
      while (!next() && performance.now() < deadline) await frame();
      if (!next()) late += 1;
    }
    done({ late });
  })().catch((e) => done({ error: String(e) }));`;

// Closes the viewer (Escape) and waits until the grid alone is painted.
export const closeViewer = `
  const done = arguments[arguments.length - 1];
  ${afterPaint}
  ${viewerHelpers}
  (async () => {
    key('Escape');
    while (document.querySelector('.viewer-backdrop') !== null) await new Promise((r) => requestAnimationFrame(r));
    await afterPaint();
    done({ closed: true });
  })().catch((e) => done({ error: String(e) }));`;

// Watches the calls of a change and of the reload after it, as installProbes watches a list's: a
// rating's request is the one whose keys are mediaId and rating, its answer the first reply {"ok":
// null} parsed after it; the reload's list request the first whose only key is categoryId after the
// last rating answered, its answer as above. `arm` starts a new watch; the texts of the reloaded
// list are kept for its JSON.parse yardstick.
export const installChangeProbes = `
  if (window.__benchChange) return;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const probe = { armed: false, ratings: [], listRequested: null, listAnswered: null, listTexts: [], parse };
  probe.arm = () => Object.assign(probe, { armed: true, ratings: [], listRequested: null, listAnswered: null, listTexts: [] });
  window.__benchChange = probe;
  const isList = (value) => Array.isArray(value) && value.length > 0 && 'thumbnail_path' in value[0];
  const namesParts = (value) => value !== null && typeof value === 'object' && 'push' in value && 'parts' in value;
  JSON.stringify = function (value, ...rest) {
    if (probe.armed && value !== null && typeof value === 'object' && !Array.isArray(value)) {
      const keys = Object.keys(value).sort().join(',');
      if (keys === 'mediaId,rating') probe.ratings.push({ requested: performance.now(), answered: null });
      const answered = probe.ratings.length > 0 && probe.ratings.every((r) => r.answered !== null);
      if (keys === 'categoryId' && answered && probe.listRequested === null) probe.listRequested = performance.now();
    }
    return stringify.call(this, value, ...rest);
  };
  JSON.parse = function (text, ...rest) {
    const value = parse.call(this, text, ...rest);
    if (!probe.armed) return value;
    const pending = probe.ratings.find((r) => r.answered === null);
    if (pending && value !== null && typeof value === 'object' && 'ok' in value && value.ok === null) {
      pending.answered = performance.now();
    } else if (probe.listRequested !== null) {
      const list = Array.isArray(value) ? value : value !== null && typeof value === 'object' ? value.ok : null;
      if (isList(list)) {
        probe.listAnswered = performance.now();
        probe.listTexts.push(text);
      } else if (probe.listTexts.length > 1 && namesParts(value)) {
        probe.listAnswered = performance.now();
      }
    }
    return value;
  };`;

// The watch's figures once the change is painted: the ratings' request and answer times, the
// reload's list request and answer, and the yardstick, JSON.parse in this page of the reloaded
// list's text (the least of three parses; parts joined as one text).
const changeFigures = `
  const figures = (probe, clicked, painted) => {
    probe.armed = false;
    const texts = probe.listTexts;
    probe.listTexts = [];
    if (texts.length === 0) return { error: 'the reloaded list was not seen' };
    const text = texts.length === 1 ? texts[0] : '[' + texts.map((t) => t.slice(1, -1)).filter((t) => t.length > 0).join(',') + ']';
    const times = [];
    for (let k = 0; k < 3; k++) {
      const started = performance.now();
      probe.parse.call(JSON, text);
      times.push(performance.now() - started);
    }
    const ratings = probe.ratings;
    return {
      clicked, painted, calls: ratings.length,
      firstRequested: ratings[0].requested, lastAnswered: ratings[ratings.length - 1].answered,
      changeMs: ratings.reduce((sum, r) => sum + (r.answered - r.requested), 0),
      listRequested: probe.listRequested, listAnswered: probe.listAnswered,
      parseMs: Math.min(...times),
    };
  };`;

// In the open viewer, clicks the star that changes the shown rating (the fifth, or the second on a
// five-star media) and answers, with the watch's figures, when the viewer's stars show it painted.
export const viewerStarTimed = `
  const [patienceMs, done] = arguments;
  ${afterPaint}
  ${changeFigures}
  const probe = window.__benchChange;
  const stars = () => [...document.querySelectorAll('.viewer-panel .star-rating .star-button')];
  const shownRating = () => stars().filter((b) => b.querySelector('svg').getAttribute('fill') === 'currentColor').length;
  const target = shownRating() === 5 ? 2 : 5;
  (async () => {
    probe.arm();
    const clicked = performance.now();
    stars()[target - 1].click();
    const deadline = clicked + patienceMs;
    await new Promise((resolve, reject) => {
      if (shownRating() === target) return resolve();
      const observer = new MutationObserver(() => {
        if (shownRating() !== target) return;
        observer.disconnect();
        resolve();
      });
      observer.observe(document.querySelector('.viewer-panel'), { subtree: true, attributes: true, childList: true });
      setTimeout(() => reject(new Error('the star was not painted in time')), Math.max(0, deadline - performance.now()));
    });
    const painted = await afterPaint();
    done(figures(probe, clicked, painted));
  })().catch((e) => done({ error: String(e) }));`;

// In multi-select mode, selects the first `count` tiles of the grid (paging down as far as needed),
// clicks the bulk bar's star that changes the first one's rating, and answers, with the watch's
// figures, once the selected tiles on screen show the new rating painted after the reload.
export const bulkRateTimed = `
  const [count, patienceMs, done] = arguments;
  ${afterPaint}
  ${changeFigures}
  const probe = window.__benchChange;
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const content = document.querySelector('.content');
  const selected = () => [...document.querySelectorAll('.media-grid .media-tile.selected')];
  const tileRating = (t) => t.querySelectorAll('.media-tile-top-row .star-rating svg[fill="currentColor"]').length;
  (async () => {
    const toggle = [...document.querySelectorAll('.content-header button')].find((b) => b.textContent.includes('Sélection multiple'));
    if (!toggle.classList.contains('active-toggle')) toggle.click();
    await frame();
    let chosen = 0;
    let target = null;
    while (chosen < count) {
      const free = [...document.querySelectorAll('.media-grid .media-tile:not(.selected)')];
      if (free.length === 0) throw new Error('fewer tiles than asked');
      for (const t of free.slice(0, count - chosen)) {
        if (target === null) target = tileRating(t) === 5 ? 2 : 5;
        t.click();
        chosen += 1;
        await frame();
      }
      if (chosen < count) {
        content.scrollTop += content.clientHeight;
        await frame();
        await frame();
      }
    }
    if (!document.querySelector('.bulk-bar')) throw new Error('the bulk bar did not show');
    probe.arm();
    const clicked = performance.now();
    document.querySelectorAll('.bulk-bar .star-rating .star-button')[target - 1].click();
    const deadline = clicked + patienceMs;
    const shown = () => selected().length > 0 && selected().every((t) => tileRating(t) === target);
    while (!(probe.listAnswered !== null && shown())) {
      if (performance.now() > deadline) throw new Error('the bulk rating was not painted in time');
      await frame();
    }
    const painted = await afterThisFrame();
    const answer = figures(probe, clicked, painted);
    document.querySelector('.bulk-bar button:last-child').click();
    toggle.click();
    content.scrollTop = 0;
    await frame();
    done(answer);
  })().catch((e) => done({ error: String(e) }));`;
