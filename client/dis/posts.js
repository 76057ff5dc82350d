// Quorvane client — feed, posts, discovery, administration, composer, sharing, uploads.
