# Twin of string_builder_join.wxl: 1,000,000 short strings, "".join.
parts = []
for _ in range(1000000):
    parts.append("abc,")
print(len("".join(parts)))
