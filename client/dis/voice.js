// Quorvane client — voice rooms, calls, media controls, voice notes, link previews.
