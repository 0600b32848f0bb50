// A small offline stand-in for the Studio: reads the bridge's status and drives its commands.

// Chromium opens at most six connections to one address, and an MJPEG stream holds one for as long as it is shown.
// So the page streams at most four sources at a time, which leaves room for the status reads, the commands and the
// snapshots: the live ones are the sources in view, those the operator clicked last first, then in page order. The
// other sources in view show their latest snapshot, refreshed about once a second one request at a time; sources out
// of view, and all of them while the page is hidden, fetch nothing.
const kMaxLiveStreams = 4;
const kRefreshMilliseconds = 1000;
const kSnapshotMilliseconds = 1000;

// id → { source, figure, image, badge, mode: 'live' | 'snapshot' | 'idle', snapshotURL, objectURL }
const tiles = new Map();
const inView = new Set();
let clickedLast = []; // ids, most recent first

const viewWatcher = new IntersectionObserver((entries) => {
  for (const entry of entries) {
    if (entry.isIntersecting)
      inView.add(entry.target.dataset.id);
    else
      inView.delete(entry.target.dataset.id);
  }
  assignStreams();
});

function snapshotURL(streamURL) {
  const url = new URL(streamURL, location.href);
  url.pathname = url.pathname.replace(/^\/stream\/(.*)\.mjpeg$/, '/snapshot/$1.jpg');
  return url.href;
}

function makeTile(source) {
  const figure = document.createElement('figure');
  figure.className = 'source';
  figure.dataset.id = source.id;
  figure.dataset.mode = 'idle';
  figure.title = 'Click to watch live';
  const image = document.createElement('img');
  image.alt = '';
  const badge = document.createElement('span');
  badge.className = 'badge';
  const caption = document.createElement('figcaption');
  caption.textContent = `${source.name} (${source.appName})`;
  figure.append(image, badge, caption);
  const tile = { source, figure, image, badge, mode: 'idle', snapshotURL: snapshotURL(source.streamURL), objectURL: null };
  figure.addEventListener('click', () => {
    clickedLast = [source.id, ...clickedLast.filter((id) => id !== source.id)];
    assignStreams();
  });
  return tile;
}

function liveIDs() {
  if (document.hidden)
    return new Set();
  const order = [...tiles.keys()];
  const rank = (id) => {
    const clicked = clickedLast.indexOf(id);
    return clicked >= 0 ? clicked : clickedLast.length + order.indexOf(id);
  };
  return new Set(order.filter((id) => inView.has(id)).sort((a, b) => rank(a) - rank(b)).slice(0, kMaxLiveStreams));
}

function showPicture(tile, url) {
  if (tile.objectURL && tile.objectURL !== url)
    URL.revokeObjectURL(tile.objectURL);
  tile.objectURL = url && url.startsWith('blob:') ? url : null;
  if (url)
    tile.image.src = url;
  else
    tile.image.removeAttribute('src'); // ends a stream's connection
}

function setMode(tile, mode) {
  if (tile.mode === mode)
    return;
  tile.mode = mode;
  tile.figure.dataset.mode = mode;
  tile.badge.textContent = mode === 'live' ? 'live' : mode === 'snapshot' ? 'snapshot' : '';
  // A snapshot already shown stays until the next one; a stream's picture cannot outlive its connection.
  if (mode === 'live')
    showPicture(tile, tile.source.streamURL);
  else if (!tile.objectURL)
    showPicture(tile, null);
}

function assignStreams() {
  const live = liveIDs();
  for (const [id, tile] of tiles)
    setMode(tile, live.has(id) ? 'live' : inView.has(id) && !document.hidden ? 'snapshot' : 'idle');
  refreshSnapshotsSoon();
}

// One pass over the snapshot tiles at a time, each request after the one before, so snapshots hold one connection.
let snapshotPass = null;
let snapshotTimer = null;

function refreshSnapshotsSoon() {
  clearTimeout(snapshotTimer);
  snapshotTimer = setTimeout(refreshSnapshots, 0);
}

async function refreshSnapshots() {
  if (snapshotPass)
    return;
  snapshotPass = (async () => {
    for (const tile of [...tiles.values()]) {
      if (tile.mode !== 'snapshot')
        continue;
      try {
        const reply = await fetch(tile.snapshotURL, { cache: 'no-store' });
        const picture = reply.ok ? URL.createObjectURL(await reply.blob()) : null;
        if (tile.mode !== 'snapshot' || tiles.get(tile.source.id) !== tile) {
          if (picture)
            URL.revokeObjectURL(picture);
          continue;
        }
        if (picture)
          showPicture(tile, picture);
        tile.badge.textContent = tile.objectURL ? 'snapshot' : 'no picture yet · click to watch live';
      } catch (error) {
        // The status read says when the bridge does not answer.
      }
    }
  })();
  await snapshotPass;
  snapshotPass = null;
  clearTimeout(snapshotTimer);
  snapshotTimer = setTimeout(refreshSnapshots, kSnapshotMilliseconds);
}

function showSources(sources) {
  const container = document.getElementById('sources');
  const ids = sources.map((s) => s.id).join('\n');
  if (container.dataset.ids === ids)
    return;
  container.dataset.ids = ids;
  for (const tile of tiles.values()) {
    viewWatcher.unobserve(tile.figure);
    setMode(tile, 'idle');
    showPicture(tile, null);
  }
  tiles.clear();
  inView.clear();
  for (const source of sources)
    tiles.set(source.id, makeTile(source));
  container.replaceChildren(...[...tiles.values()].map((tile) => tile.figure));
  for (const tile of tiles.values())
    viewWatcher.observe(tile.figure);
}

async function refresh() {
  try {
    const status = await (await fetch('/api/status')).json();
    document.getElementById('bridge').textContent = `${status.name} ${status.version} · OSC to port ${status.oscPort}, feedback on ${status.oscFeedbackPort}`;
    document.getElementById('column').textContent = status.currentColumnName ?? (status.currentColumnIndex ?? '–');
    document.getElementById('next').textContent = status.nextColumnName ?? '–';
    const remaining = status.playbackRemainingSeconds;
    document.getElementById('playback').textContent = `${status.playbackLayerName}${status.playbackMediaName ? ' · ' + status.playbackMediaName : ''}${remaining !== undefined ? ' · ' + remaining.toFixed(1) + ' s left' : ''}`;
    const lights = await (await fetch('/api/room-lights')).json();
    document.getElementById('lights').textContent = `${Math.round(lights.level * 100)} %`;
    showSources(status.sources);
  } catch (error) {
    document.getElementById('bridge').textContent = 'The bridge does not answer.';
  }
}

// The next read starts only when this one is done, so a slow bridge never has reads piling up on its connections.
async function refreshForever() {
  await refresh();
  setTimeout(refreshForever, kRefreshMilliseconds);
}

for (const button of document.querySelectorAll('button[data-post]')) {
  button.addEventListener('click', async () => {
    try {
      const reply = await fetch(button.dataset.post, { method: 'POST' });
      document.getElementById('reply').textContent = await reply.text();
    } catch (error) {
      document.getElementById('reply').textContent = 'The bridge does not answer.';
    }
  });
}

document.addEventListener('visibilitychange', assignStreams);
refreshForever();
