// A small offline stand-in for the Studio: reads the bridge's status and drives its commands.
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
    const sources = document.getElementById('sources');
    const ids = status.sources.map((s) => s.id).join('\n');
    if (sources.dataset.ids !== ids) {
      sources.dataset.ids = ids;
      sources.replaceChildren(...status.sources.map((source) => {
        const figure = document.createElement('figure');
        figure.className = 'source';
        const image = document.createElement('img');
        image.src = source.streamURL;
        const caption = document.createElement('figcaption');
        caption.textContent = `${source.name} (${source.appName})`;
        figure.append(image, caption);
        return figure;
      }));
    }
  } catch (error) {
    document.getElementById('bridge').textContent = 'The bridge does not answer.';
  }
}

for (const button of document.querySelectorAll('button[data-post]')) {
  button.addEventListener('click', async () => {
    const reply = await fetch(button.dataset.post, { method: 'POST' });
    document.getElementById('reply').textContent = await reply.text();
  });
}

refresh();
setInterval(refresh, 1000);
