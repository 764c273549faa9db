#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>

int main()
{
	double volume = 91.0;
	double const last = 108.0;
	double const step = 0.005;

	// cout alone writes standard output, so it may buffer apart from stdio.
	std::ios_base::sync_with_stdio(false);

	for (; volume <= last; volume += step) {
		// Any double at six significant digits fits, with the newline.
		char line[16];
		auto const text = std::to_chars(line, line + sizeof line - 1,
		    volume, std::chars_format::general, 6);
		*text.ptr = '\n';
		std::cout.write(line, text.ptr + 1 - line);
	}

	if (!std::cout.flush()) {
		std::fprintf(stderr, "volumes: write error: %s\n",
		    std::strerror(errno));
		return 1;
	}
}
