// Quorvane client — annotation overlay for reviewers.
