import QtQuick

// A filled shield with a padlock cut out of it: the engine runs locally.
Canvas {
    property color color: "white"
    property color backdrop: "black"

    implicitWidth: 14
    implicitHeight: 16
    onColorChanged: requestPaint()
    onBackdropChanged: requestPaint()

    onPaint: {
        const context = getContext("2d");
        const w = width, h = height;
        context.reset();
        context.fillStyle = color;
        context.beginPath();
        context.moveTo(w / 2, 0);
        context.lineTo(w, h * 0.16);
        context.lineTo(w, h * 0.5);
        context.bezierCurveTo(w, h * 0.78, w * 0.7, h * 0.92, w / 2, h);
        context.bezierCurveTo(w * 0.3, h * 0.92, 0, h * 0.78, 0, h * 0.5);
        context.lineTo(0, h * 0.16);
        context.closePath();
        context.fill();

        context.fillStyle = backdrop;
        context.fillRect(w * 0.3, h * 0.46, w * 0.4, h * 0.3);
        context.strokeStyle = backdrop;
        context.lineWidth = Math.max(1.2, w * 0.1);
        context.beginPath();
        context.arc(w / 2, h * 0.44, w * 0.13, Math.PI, 0, false);
        context.stroke();
    }
}
