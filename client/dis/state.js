// Quorvane client — global state, sending, escaping and time helpers, file token, boot.
