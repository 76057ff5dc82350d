// Quorvane client — real-time channel and dispatcher.
