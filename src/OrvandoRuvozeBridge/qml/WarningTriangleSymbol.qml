import QtQuick

// A filled triangle with an exclamation mark cut out of it.
Canvas {
    property color color: "orange"
    property color backdrop: "black"

    implicitWidth: 30
    implicitHeight: 27
    onColorChanged: requestPaint()
    onBackdropChanged: requestPaint()

    onPaint: {
        const context = getContext("2d");
        const w = width, h = height;
        const r = w * 0.08;
        context.reset();
        context.fillStyle = color;
        context.lineJoin = "round";
        context.strokeStyle = color;
        context.lineWidth = r * 2;
        context.beginPath();
        context.moveTo(w / 2, r);
        context.lineTo(w - r, h - r);
        context.lineTo(r, h - r);
        context.closePath();
        context.fill();
        context.stroke();

        context.fillStyle = backdrop;
        const stroke = w * 0.11;
        context.fillRect(w / 2 - stroke / 2, h * 0.32, stroke, h * 0.36);
        context.beginPath();
        context.arc(w / 2, h * 0.8, stroke * 0.62, 0, 2 * Math.PI, false);
        context.fill();
    }
}
