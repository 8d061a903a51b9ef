#pragma once
// What a screen reader gets of the waveform view: its texts (the loop's
// labels, the seam's verdict, the caption, a refusal, the candidates) as
// children of fixed places, each a static text that is empty and invisible
// while the view shows none, after its buttons and scroll bar; and the
// context menu while it is open.
class QAccessibleInterface;
class QObject;
class QString;

// The factory that gives the view and its text places their interfaces, and
// the bar between the view and the status pane the role of a splitter;
// installed once by the first view.
QAccessibleInterface* WaveViewAccessibleFactory(const QString& iClassName, QObject* iObject);
