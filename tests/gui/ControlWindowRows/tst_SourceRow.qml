import QtQuick
import QtTest
import OrvandoRuvozeBridge

// The kinds of source the running program cannot show on this platform: a shared output, a size not yet known,
// a source that waits.
TestCase {
    id: test

    name: "SourceRow"
    width: 700
    height: 80
    visible: true
    when: windowShown

    Component {
        id: rowComponent

        SourceRow {
            width: 660
        }
    }

    function makeRow(properties) {
        const row = createTemporaryObject(rowComponent, test, properties);
        verify(row);
        waitForRendering(row);
        return row;
    }

    function fuzzyColour(actual, expected, label) {
        const tolerance = 0.04;
        verify(Math.abs(actual.r - expected.r) < tolerance && Math.abs(actual.g - expected.g) < tolerance
               && Math.abs(actual.b - expected.b) < tolerance, label + ": " + actual + " is not " + expected);
    }

    function findText(item, text) {
        if (item.text === text)
            return item;
        for (let index = 0; index < item.children.length; ++index) {
            const found = findText(item.children[index], text);
            if (found)
                return found;
        }
        return null;
    }

    function test_kinds_data() {
        return [
            { tag: "syphon", kind: "syphon", tile: Theme.syphonTile, frames: true, tubes: false },
            { tag: "test", kind: "test", tile: Theme.testTile, frames: false, tubes: true },
            { tag: "unknown kind", kind: "ndi", tile: Theme.testTile, frames: false, tubes: true },
        ];
    }

    function test_kinds(data) {
        const row = makeRow({ sourceID: "a", name: "Output", appName: "Server", sourceWidth: 1920,
                              sourceHeight: 1080, connected: true, kind: data.kind });
        const tile = findChild(row, "sourceTile");
        verify(tile);
        fuzzyColour(grabImage(row).pixel(tile.x + 11 + 3, tile.y + 11 + 18), data.tile, "tile");
        compare(tile.children[0].visible, data.frames, "rectangle.on.rectangle");
        compare(tile.children[1].visible, data.tubes, "testtube.2");
        verify(findText(row, "1920 \u00d7 1080").visible);
        fuzzyColour(findText(row, "LIVE").color, Theme.green, "LIVE");
    }

    function test_unknown_size_and_waiting() {
        const row = makeRow({ sourceID: "b", name: "Output", appName: "Server", sourceWidth: 0, sourceHeight: 0,
                              connected: false, kind: "syphon" });
        verify(!findText(row, "0 \u00d7 0").visible, "no size before the first frame");
        const waiting = findText(row, "WAITING");
        verify(waiting);
        fuzzyColour(waiting.color, Theme.secondaryText, "WAITING");
        verify(!findText(row, "LIVE"));
    }
}
