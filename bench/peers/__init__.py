"""Benchmarks of Quillmere side by side with the clients a user would pick instead."""
