// Quorvane client — chat timeline, reactions, emoji, GIFs, mentions.
